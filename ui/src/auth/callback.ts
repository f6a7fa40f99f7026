// Finding the authorization code (and state) in what comes back from the browser: the
// redirect address itself, an address that carries it inside a query parameter (up to two
// levels, percent-encoded or not), a bare query or fragment, or the bare code alone.

export interface ParsedCallback {
  code?: string;
  state?: string;
}

const MAX_DEPTH = 2;

function readQuery(query: string): ParsedCallback {
  const params = new URLSearchParams(query);
  const code = params.get('code') || params.get('code_challenge') || undefined;
  const state = params.get('state') || undefined;
  return { code, state };
}

function absoluteUrl(text: string): URL | undefined {
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

function decoded(value: string): string | undefined {
  try {
    return decodeURIComponent(value);
  } catch {
    return undefined;
  }
}

function searchUrl(url: URL, depth: number): ParsedCallback | undefined {
  const fromQuery = readQuery(url.search);
  if (fromQuery.code) return fromQuery;
  const fromFragment = readQuery(url.hash.replace(/^#/, '').replace(/^\?/, ''));
  if (fromFragment.code) return fromFragment;
  for (const [, value] of new URLSearchParams(url.search)) {
    const nested = parseOAuthCallback(value, depth + 1);
    if (nested.code) return nested;
    const once = decoded(value);
    if (once !== undefined && once !== value) {
      const inner = parseOAuthCallback(once, depth + 1);
      if (inner.code) return inner;
    }
  }
  return undefined;
}

export function parseOAuthCallback(text: string, depth = 0): ParsedCallback {
  const input = text.trim();
  if (input === '' || depth > MAX_DEPTH) return {};
  if (!/:\/\/|[?&=]/.test(input)) return { code: input };
  const url = absoluteUrl(input);
  const found = url && searchUrl(url, depth);
  if (found) return found;
  const cut = input.search(/[?#]/);
  const rest = (cut < 0 ? input : input.slice(cut + 1)).replace(/^\?/, '').replace(/^#/, '');
  return readQuery(rest === '' ? input : rest);
}
