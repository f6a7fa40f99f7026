// The secrets of one browser sign-in: a random state and code verifier, and the verifier's
// S256 challenge. Neither value is ever written to the console or the log.

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/** `count` bytes from the platform's secure random source, as lower-case hexadecimal. */
export function randomHex(count: number): string {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  return hex(bytes);
}

export function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** base64url(SHA-256(verifier as ASCII)) without padding: 43 characters. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

export interface PkcePair {
  state: string;
  verifier: string;
}

export const newPkcePair = (): PkcePair => ({ state: randomHex(16), verifier: randomHex(32) });
