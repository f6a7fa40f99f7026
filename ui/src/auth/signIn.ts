// The browser sign-in with PKCE: start (keep state and verifier, open the authorization
// page), completion (check the callback against the kept pair, exchange the code natively,
// keep the tokens), and the kept-value operations.
import type { AuthExchangeCodeInput, AuthTokenResponse } from '../bridge/types';
import { CLIENT_ID, REDIRECT_URI, isAllowedAuthAddress, type AccountAddresses } from './config';
import { AUTH_FAILURE_TEXTS } from './errors';
import { parseOAuthCallback } from './callback';
import { codeChallenge, newPkcePair } from './pkce';
import { AUTH_KEYS, type SecretStore } from './secureStore';

export interface SignInDeps {
  store: SecretStore;
  addresses: AccountAddresses;
  isDesktopShell: () => boolean;
  openUrl: (url: string) => Promise<unknown>;
  exchange: (input: AuthExchangeCodeInput) => Promise<AuthTokenResponse>;
  now?: () => number;
}

export interface CompleteOptions {
  /** Callbacks that did not come from the user's own paste must carry the kept state. */
  requireState?: boolean;
}

const trimmed = (value: string | undefined | null): string => (value ?? '').trim();

export class DesktopSignIn {
  constructor(private readonly deps: SignInDeps) {}

  isAvailable(): boolean {
    const { authorize, token } = this.deps.addresses;
    return this.deps.isDesktopShell() && isAllowedAuthAddress(authorize) && isAllowedAuthAddress(token);
  }

  async start(): Promise<{ state: string }> {
    if (!this.isAvailable()) throw new Error(AUTH_FAILURE_TEXTS.unavailable);
    const { state, verifier } = newPkcePair();
    const challenge = await codeChallenge(verifier);
    await this.deps.store.set(AUTH_KEYS.state, state);
    await this.deps.store.set(AUTH_KEYS.verifier, verifier);
    const query = new URLSearchParams([
      ['response_type', 'code'],
      ['client_id', CLIENT_ID],
      ['redirect_uri', REDIRECT_URI],
      ['state', state],
      ['code_challenge_method', 'S256'],
      ['code_challenge', challenge],
    ]);
    await this.deps.openUrl(`${this.deps.addresses.authorize}?${query.toString()}`);
    return { state };
  }

  async complete(input: string, givenState?: string, options: CompleteOptions = {}): Promise<AuthTokenResponse> {
    if (trimmed(input) === '') throw new Error(AUTH_FAILURE_TEXTS.codeRequired);
    const parsed = parseOAuthCallback(input);
    const code = trimmed(parsed.code);
    const state = trimmed(givenState) || trimmed(parsed.state);
    if (code === '') throw new Error(AUTH_FAILURE_TEXTS.codeNotFound);
    const keptState = await this.deps.store.get(AUTH_KEYS.state);
    const verifier = await this.deps.store.get(AUTH_KEYS.verifier);
    if (!keptState || !verifier) throw new Error(AUTH_FAILURE_TEXTS.sessionExpired);
    if ((options.requireState && state === '') || (state !== '' && state !== keptState)) {
      throw new Error(AUTH_FAILURE_TEXTS.invalidState);
    }
    if (!this.isAvailable()) throw new Error(AUTH_FAILURE_TEXTS.unavailable);
    const response = await this.deps.exchange({
      tokenEndpoint: this.deps.addresses.token,
      clientId: CLIENT_ID,
      code,
      codeVerifier: verifier,
      redirectUri: REDIRECT_URI,
    });
    await this.keepTokens(response);
    await this.clearPending();
    return response;
  }

  async hasAccessToken(): Promise<boolean> {
    try {
      return !!(await this.deps.store.get(AUTH_KEYS.accessToken));
    } catch {
      return false;
    }
  }

  async storedTokens(): Promise<{ idToken: string | null; accessToken: string | null }> {
    const [idToken, accessToken] = await Promise.all([
      this.deps.store.get(AUTH_KEYS.idToken).catch(() => null),
      this.deps.store.get(AUTH_KEYS.accessToken).catch(() => null),
    ]);
    return { idToken, accessToken };
  }

  async clearPending(): Promise<void> {
    await this.deps.store.delete(AUTH_KEYS.state);
    await this.deps.store.delete(AUTH_KEYS.verifier);
  }

  async clearStored(): Promise<void> {
    await Promise.all(Object.values(AUTH_KEYS).map((key) => this.deps.store.delete(key)));
  }

  private async keepTokens(response: AuthTokenResponse): Promise<void> {
    const { store } = this.deps;
    await store.set(AUTH_KEYS.accessToken, response.access_token);
    await this.keepOrDelete(AUTH_KEYS.refreshToken, response.refresh_token);
    await this.keepOrDelete(AUTH_KEYS.idToken, response.id_token);
    const seconds = response.expires_in;
    if (typeof seconds === 'number' && seconds > 0) {
      const now = (this.deps.now ?? Date.now)();
      await store.set(AUTH_KEYS.expiresAt, String(now + seconds * 1000));
    } else {
      await store.delete(AUTH_KEYS.expiresAt);
    }
  }

  private async keepOrDelete(key: (typeof AUTH_KEYS)['refreshToken' | 'idToken'], value: string | null | undefined) {
    if (value) await this.deps.store.set(key, value);
    else await this.deps.store.delete(key);
  }
}
