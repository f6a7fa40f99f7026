// The loopback media server's address holds a per-run token that lets anyone on this
// machine read the files the page may play. A failed <video> or <audio> load reports that
// address (in the element's markup, the message or the stack), so every text the page logs
// is cleaned first; the native log writer removes the token a second time.

export const REDACTED = '[redacted]';

// http://127.0.0.1:PORT/<64 hex digits>/… — the token is 32 random bytes in hex.
const MEDIA_TOKEN = /(http:\/\/127\.0\.0\.1:\d+\/)[0-9a-fA-F]{64}(?=\/)/g;

function currentToken(): string | undefined {
  const base = typeof window === 'undefined' ? undefined : window.__NOLU_MEDIA_BASE__;
  const match = base ? /^http:\/\/127\.0\.0\.1:\d+\/([0-9a-fA-F]{64})\/$/.exec(base) : null;
  return match ? match[1] : undefined;
}

export function redactSecrets(text: string): string {
  let cleaned = text.replace(MEDIA_TOKEN, `$1${REDACTED}`);
  const token = currentToken();
  if (token) cleaned = cleaned.split(token).join(REDACTED);
  return cleaned;
}
