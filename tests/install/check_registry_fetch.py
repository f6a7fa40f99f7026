#!/usr/bin/python3
"""scripts/fetch-registry-tarball.py against a registry of our own on loopback: the pinned
tarball is written only when both the metadata and the bytes carry the pinned integrity, and
every failure says what went wrong and what to check.

Usage: check_registry_fetch.py SOURCE_DIR
"""
import base64
import hashlib
import http.server
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading

source = pathlib.Path(sys.argv[1])
fetch = source / 'scripts' / 'fetch-registry-tarball.py'
failures = []


def integrity(data):
    return 'sha512-' + base64.b64encode(hashlib.sha512(data).digest()).decode()


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def run(registry, name, version, pinned, out):
    env = dict(os.environ, npm_config_registry=registry)
    # The registry is on loopback: no proxy of the machine's in between.
    for variable in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
        env.pop(variable, None)
    return subprocess.run([sys.executable, str(fetch), name, version, pinned, str(out)], env=env,
                          capture_output=True, text=True, timeout=60)


def expect(label, result, out, written, *texts):
    if (result.returncode == 0) != written or out.exists() != written:
        failures.append(f'{label}: exit {result.returncode}, output written: {out.exists()}\n{result.stderr}')
    for text in texts:
        if text not in result.stderr:
            failures.append(f'{label}: stderr lacks {text!r}:\n{result.stderr}')


with tempfile.TemporaryDirectory() as work:
    root = pathlib.Path(work) / 'registry'
    tarball = b'the pinned bytes'
    tampered = b'other bytes'
    port = free_port()
    base = f'http://127.0.0.1:{port}'
    for name, data, listed in (('good', tarball, integrity(tarball)), ('relisted', tampered, integrity(tampered)),
                               ('tampered', tampered, integrity(tarball))):
        (root / name / '-').mkdir(parents=True)
        (root / name / '-' / f'{name}-1.0.0.tgz').write_bytes(data)
        (root / name / '1.0.0').write_text(json.dumps(
            {'dist': {'integrity': listed, 'tarball': f'{base}/{name}/-/{name}-1.0.0.tgz'}}))

    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=str(root), **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    out = pathlib.Path(work) / 'good.tgz'
    expect('pinned', run(base, 'good', '1.0.0', integrity(tarball), out), out, True)
    if out.exists() and out.read_bytes() != tarball:
        failures.append('pinned: the written tarball is not the served one')

    out = pathlib.Path(work) / 'relisted.tgz'
    expect('listed with another integrity', run(base, 'relisted', '1.0.0', integrity(tarball), out), out, False,
           'not the pinned', 'check ')
    out = pathlib.Path(work) / 'tampered.tgz'
    expect('bytes changed on the way', run(base, 'tampered', '1.0.0', integrity(tarball), out), out, False,
           'does not match its pinned integrity', 'check ')
    out = pathlib.Path(work) / 'missing.tgz'
    expect('no such version', run(base, 'good', '9.9.9', integrity(tarball), out), out, False, 'HTTP 404', 'check ')
    server.shutdown()
    out = pathlib.Path(work) / 'unreachable.tgz'
    expect('registry unreachable', run(f'http://127.0.0.1:{free_port()}', 'good', '1.0.0', integrity(tarball), out),
           out, False, 'could not be reached', 'check the network')

for failure in failures:
    print('FAIL:', failure)
print('passed' if not failures else f'{len(failures)} failures')
sys.exit(1 if failures else 0)
