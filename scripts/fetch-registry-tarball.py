#!/usr/bin/python3
"""Downloads one pinned package tarball from the npm registry, with Python's own library only.

Usage: fetch-registry-tarball.py NAME VERSION INTEGRITY OUTPUT

Reads the registry's metadata of NAME@VERSION, refuses it unless its integrity value is the
pinned INTEGRITY, downloads the tarball it names and refuses that unless its SHA-512 is the
pinned one too; only then is OUTPUT written. The registry is npm's public one unless
npm_config_registry names another; proxies come from https_proxy as usual, certificates
from the system's store (ca-certificates).

On failure it says what went wrong and what to check, on standard error, and exits 1.
"""
import base64
import hashlib
import json
import os
import pathlib
import sys
import urllib.error
import urllib.request

TIMEOUT_SECONDS = 60


def registry():
    return os.environ.get('npm_config_registry', 'https://registry.npmjs.org/').rstrip('/')


def fail(what, check):
    print(f'fetch-registry-tarball: {what}', file=sys.stderr)
    print(f'fetch-registry-tarball: check {check}', file=sys.stderr)
    sys.exit(1)


def download(url):
    try:
        with urllib.request.urlopen(url, timeout=TIMEOUT_SECONDS) as answer:
            return answer.read()
    except urllib.error.HTTPError as error:
        fail(f'{url} answered HTTP {error.code} {error.reason}',
             'that the registry holds this version (npm_config_registry names another registry)')
    except urllib.error.URLError as error:
        reason = error.reason
        if 'CERTIFICATE' in str(reason).upper():
            fail(f'{url}: certificate not trusted ({reason})',
                 'that the ca-certificates package is installed and, behind a proxy that '
                 'rewrites TLS, that its certificate is in the system store (update-ca-certificates)')
        fail(f'{url} could not be reached ({reason})',
             'the network connection, DNS, and https_proxy when this machine goes through a proxy')
    except OSError as error:
        fail(f'{url}: {error}', 'the network connection and https_proxy')


def sha512_integrity(data):
    return 'sha512-' + base64.b64encode(hashlib.sha512(data).digest()).decode()


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    name, version, pinned, output = sys.argv[1:]
    metadata_url = f'{registry()}/{name}/{version}'
    try:
        dist = json.loads(download(metadata_url))['dist']
        listed, tarball_url = dist['integrity'], dist['tarball']
    except (ValueError, KeyError, TypeError):
        fail(f'{metadata_url} did not answer with package metadata',
             'npm_config_registry, and a proxy that may answer in the registry\'s place')
    if listed != pinned:
        fail(f'the registry lists {name}@{version} with integrity {listed}, not the pinned {pinned}',
             'npm_config_registry: the pinned value is that of npm\'s public registry')
    data = download(tarball_url)
    if sha512_integrity(data) != pinned:
        fail(f'{tarball_url} does not match its pinned integrity {pinned}',
             'a proxy or cache that may have changed the download, then run the command again')
    out = pathlib.Path(output)
    partial = out.with_name(out.name + '.partial')
    partial.write_bytes(data)
    partial.replace(out)


if __name__ == '__main__':
    main()
