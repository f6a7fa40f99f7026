// The signed-in user's profile: from the account server's profile service, or, until that
// answers, a preview read from the claims of a kept token.

export interface UserProfile {
  id?: string;
  name?: string;
  email?: string;
  [field: string]: unknown;
}

export const PROFILE_FAILED = 'Failed to fetch user info';
const PROFILE_TIMEOUT_MS = 15_000;

function tokenClaims(token: string | null | undefined): Record<string, unknown> | undefined {
  const parts = (token ?? '').split('.');
  if (parts.length < 2) return undefined;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    return claims && typeof claims === 'object' ? (claims as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

function previewOf(claims: Record<string, unknown> | undefined): UserProfile | undefined {
  if (!claims || claims.sub === undefined || claims.sub === null) return undefined;
  const email = text(claims.email) ?? '';
  const name = text(claims.name) ?? text(claims.preferred_username) ?? (email || 'User');
  return { id: String(claims.sub), email, name };
}

/** The id token's claims first; the access token's only when the id token gives nothing. */
export function tokenPreview(idToken: string | null, accessToken: string | null): UserProfile | undefined {
  return previewOf(tokenClaims(idToken)) ?? previewOf(tokenClaims(accessToken));
}

export async function fetchProfile(address: string, accessToken: string | null): Promise<UserProfile> {
  if (!address) throw new Error(PROFILE_FAILED);
  const response = await fetch(address, {
    method: 'POST',
    credentials: 'include',
    headers: accessToken ? { Authorization: `Bearer ${accessToken}` } : undefined,
    signal: AbortSignal.timeout(PROFILE_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error(PROFILE_FAILED);
  const body = (await response.json()) as { code?: unknown; data?: unknown; message?: unknown } | null;
  if (body && body.code === 0 && body.data !== undefined && body.data !== null) return body.data as UserProfile;
  throw new Error(text(body?.message) || PROFILE_FAILED);
}
