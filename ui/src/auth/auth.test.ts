import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuthExchangeCodeInput, AuthTokenResponse } from '../bridge/types';
import { parseOAuthCallback } from './callback';
import { deepLinkArgument, handleAuthCallback, installAuthCallbackHandling } from './callbackSources';
import { accountAddresses, isAllowedAuthAddress } from './config';
import { classifyAuthError } from './errors';
import { codeChallenge, newPkcePair } from './pkce';
import { tokenPreview, fetchProfile } from './profile';
import { AUTH_KEYS, type AuthKey, type SecretStore } from './secureStore';
import { DesktopSignIn, type SignInDeps } from './signIn';

class MemoryStore implements SecretStore {
  readonly values = new Map<string, string>();
  get = async (key: AuthKey) => this.values.get(key) ?? null;
  set = async (key: AuthKey, value: string) => void this.values.set(key, value);
  delete = async (key: AuthKey) => void this.values.delete(key);
}

function makeSignIn(overrides: Partial<SignInDeps> = {}) {
  const store = new MemoryStore();
  const exchange = vi.fn(async (_input: AuthExchangeCodeInput): Promise<AuthTokenResponse> => ({
    access_token: 'a',
    refresh_token: 'r',
    expires_in: 60,
    token_type: 'Bearer',
    id_token: 'i',
  }));
  const openUrl = vi.fn(async (_url: string) => null);
  const signIn = new DesktopSignIn({
    store,
    exchange,
    openUrl,
    addresses: accountAddresses('https://account.example'),
    isDesktopShell: () => true,
    now: () => 1_000,
    ...overrides,
  });
  return { signIn, store, exchange, openUrl };
}

describe('PKCE values', () => {
  it('makes a 32-digit state and a 64-digit verifier in lower-case hex, fresh each time', () => {
    const a = newPkcePair();
    const b = newPkcePair();
    expect(a.state).toMatch(/^[0-9a-f]{32}$/);
    expect(a.verifier).toMatch(/^[0-9a-f]{64}$/);
    expect(a.verifier).not.toBe(b.verifier);
  });

  it('derives the S256 challenge as unpadded base64url', async () => {
    // The example verifier of RFC 7636, appendix B.
    expect(await codeChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe(
      'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
    );
    const verifier = newPkcePair().verifier;
    const challenge = await codeChallenge(verifier);
    expect(challenge).toHaveLength(43);
    expect(challenge).toBe(createHash('sha256').update(verifier).digest('base64url'));
  });
});

describe('callback parsing', () => {
  const redirect = 'nolu://auth/callback?code=abc&state=s1';
  it.each([
    ['the redirect', redirect, { code: 'abc', state: 's1' }],
    ['a bare code', '  abc123  ', { code: 'abc123' }],
    ['code_challenge in place of code', 'nolu://auth/callback?code_challenge=cc&state=s', { code: 'cc', state: 's' }],
    ['a fragment', 'https://x.example/cb#?code=f1&state=s2', { code: 'f1', state: 's2' }],
    ['a nested address', `https://x.example/next?to=${encodeURIComponent(redirect)}`, { code: 'abc', state: 's1' }],
    [
      'a doubly encoded address',
      `https://x.example/a?u=${encodeURIComponent(`https://y.example/b?v=${encodeURIComponent(redirect)}`)}`,
      { code: 'abc', state: 's1' },
    ],
    ['a bare query', '?code=q1&state=q2', { code: 'q1', state: 'q2' }],
    ['a query without a leading mark', 'code=q1', { code: 'q1' }],
    ['an empty state', 'nolu://auth/callback?code=c&state=', { code: 'c' }],
    ['no query', 'nolu://auth/callback', {}],
    // Each parameter value is itself searched, and a plain value reads as a bare code.
    ['a plain parameter value', 'nolu://auth/callback?state=s', { code: 's' }],
    ['blanks', '   ', {}],
  ])('%s', (_, input, expected) => {
    const parsed = parseOAuthCallback(input);
    expect({ code: parsed.code, state: parsed.state }).toEqual({ code: undefined, state: undefined, ...expected });
  });

  it('stops after two levels of nesting', () => {
    const level = (inner: string) => `https://n.example/?u=${encodeURIComponent(inner)}`;
    expect(parseOAuthCallback(level(level('nolu://auth/callback?code=deep&state=s'))).code).toBe('deep');
    // Three wrappers: the redirect is beyond the last level searched, so nothing is found.
    expect(parseOAuthCallback(level(level(level('nolu://auth/callback?code=deep')))).code).toBeUndefined();
  });

  it('takes the first forwarded argument of our scheme, in its exact case', () => {
    expect(deepLinkArgument({ args: ['/usr/bin/nolu', 'nolu://auth/callback?code=x'] })).toBe(
      'nolu://auth/callback?code=x',
    );
    expect(deepLinkArgument({ args: ['/usr/bin/nolu', 'NOLU://auth/callback?code=x'] })).toBeUndefined();
    expect(deepLinkArgument({ args: 'nolu://x' })).toBeUndefined();
  });
});

describe('error classification', () => {
  it.each([
    ['Invalid OAuth state', 'state_mismatch', '登录状态校验失败，请重试登录'],
    ['OAuth session expired, please retry', 'session_expired', '登录会话已过期，请重新发起登录'],
    ['OAuth code is required', 'code_invalid', '未获取到授权 code，请重新登录'],
    ['OAuth code not found in input URL', 'code_invalid', '输入的 URL 不包含授权 code，请使用登录完成后的回调地址'],
    ['Token exchange request failed: timeout', 'network_error', '网络异常，换取 token 失败'],
    ['Token exchange failed with status 400 {}', 'token_exchange_failed', '授权码无效或已过期，请重新登录'],
    ['something else', 'unknown_error', 'something else'],
  ])('%s', (message, code, shown) => {
    expect(classifyAuthError(new Error(message))).toEqual({ code, message: shown });
  });

  it('reads a missing message as "Desktop OAuth failed"', () => {
    expect(classifyAuthError({})).toEqual({ code: 'unknown_error', message: 'Desktop OAuth failed' });
  });
});

describe('service addresses', () => {
  it.each([
    ['https://account.example/api/auth/token', true],
    ['http://127.0.0.1:8080/api/auth/token', true],
    ['http://[::1]:8080/x', true],
    ['http://LOCALHOST/x', true],
    ['http://account.example/api/auth/token', false],
    ['http://127.0.0.1.example/x', false],
    ['ftp://127.0.0.1/x', false],
    ['https://user@account.example/api/auth/token', false],
    ['https://user:secret@account.example/api/auth/token', false],
    ['http://:secret@127.0.0.1:8080/x', false],
    ['', false],
  ])('%s allowed: %s', (address, allowed) => expect(isAllowedAuthAddress(address)).toBe(allowed));

  it('is unavailable without a configured account server', async () => {
    const { signIn } = makeSignIn({ addresses: accountAddresses('') });
    expect(signIn.isAvailable()).toBe(false);
    await expect(signIn.start()).rejects.toThrow('Desktop OAuth is not available');
  });
});

describe('sign-in', () => {
  let env: ReturnType<typeof makeSignIn>;
  beforeEach(() => {
    env = makeSignIn();
  });

  it('opens the authorization address with its parameters in order and keeps the pair', async () => {
    const { state } = await env.signIn.start();
    const url = new URL(env.openUrl.mock.calls[0][0] as string);
    expect(url.origin + url.pathname).toBe('https://account.example/api/auth/authorize');
    expect([...url.searchParams.keys()]).toEqual([
      'response_type',
      'client_id',
      'redirect_uri',
      'state',
      'code_challenge_method',
      'code_challenge',
    ]);
    expect(url.searchParams.get('state')).toBe(state);
    const verifier = env.store.values.get(AUTH_KEYS.verifier)!;
    expect(url.searchParams.get('code_challenge')).toBe(await codeChallenge(verifier));
  });

  it('checks empty input, then the code, then the kept pair, then the state', async () => {
    await expect(env.signIn.complete('  ')).rejects.toThrow('OAuth code is required');
    await expect(env.signIn.complete('https://x.example/cb')).rejects.toThrow('OAuth code not found in input URL');
    await expect(env.signIn.complete('nolu://auth/callback?code=c&state=other')).rejects.toThrow(
      'OAuth session expired, please retry',
    );
    const { state } = await env.signIn.start();
    await expect(env.signIn.complete('nolu://auth/callback?code=c&state=other')).rejects.toThrow('Invalid OAuth state');
    await expect(env.signIn.complete('nolu://auth/callback?code=c&state=other', state)).resolves.toBeDefined();
    expect(env.exchange).toHaveBeenCalledOnce();
  });

  it('takes a pasted bare code without a state, but not from an automatic source', async () => {
    await env.signIn.start();
    await expect(env.signIn.complete('bare', undefined, { requireState: true })).rejects.toThrow('Invalid OAuth state');
    expect(env.exchange).not.toHaveBeenCalled();
    await env.signIn.complete('bare');
    expect(env.exchange).toHaveBeenCalledWith({
      tokenEndpoint: 'https://account.example/api/auth/token',
      clientId: 'nolu-desktop',
      code: 'bare',
      codeVerifier: expect.stringMatching(/^[0-9a-f]{64}$/),
      redirectUri: 'nolu://auth/callback',
    });
  });

  it('keeps the tokens and drops the pair; absent values delete the old ones', async () => {
    await env.signIn.start();
    await env.signIn.complete('c1');
    expect(Object.fromEntries(env.store.values)).toEqual({
      [AUTH_KEYS.accessToken]: 'a',
      [AUTH_KEYS.refreshToken]: 'r',
      [AUTH_KEYS.idToken]: 'i',
      [AUTH_KEYS.expiresAt]: '61000',
    });
    env.exchange.mockResolvedValueOnce({
      access_token: 'a2',
      refresh_token: null,
      expires_in: 0,
      token_type: null,
      id_token: null,
    });
    await env.signIn.start();
    await env.signIn.complete('c2');
    expect(Object.fromEntries(env.store.values)).toEqual({ [AUTH_KEYS.accessToken]: 'a2' });
    await env.signIn.clearStored();
    expect(env.store.values.size).toBe(0);
  });

  it('keeps the pair after a failed exchange, and fails once the pair is cancelled', async () => {
    await env.signIn.start();
    env.exchange.mockRejectedValueOnce(new Error('Token exchange failed with status 400'));
    await expect(env.signIn.complete('c')).rejects.toThrow('status 400');
    expect(env.store.values.has(AUTH_KEYS.verifier)).toBe(true);
    await env.signIn.clearPending();
    const failure = await env.signIn.complete('c').catch((e: unknown) => e);
    expect(classifyAuthError(failure).code).toBe('session_expired');
  });
});

describe('automatic callbacks', () => {
  it('announces exchanging and success, and needs the kept state', async () => {
    const { signIn } = makeSignIn();
    const { state } = await signIn.start();
    const seen: string[] = [];
    const names = ['desktop-auth:exchanging', 'desktop-auth:success', 'desktop-auth:error'];
    const record = (e: Event) => seen.push(e.type);
    names.forEach((n) => window.addEventListener(n, record));
    expect(await handleAuthCallback(signIn, 'nolu://auth/callback')).toBe(false);
    await expect(handleAuthCallback(signIn, 'nolu://auth/callback?code=c')).rejects.toThrow('Invalid OAuth state');
    expect(await handleAuthCallback(signIn, `nolu://auth/callback?code=c&state=${state}`)).toBe(true);
    names.forEach((n) => window.removeEventListener(n, record));
    expect(seen).toEqual(['desktop-auth:exchanging', 'desktop-auth:exchanging', 'desktop-auth:success']);
  });

  it('reports event failures classified, and ends launch URLs quietly at the first failure', async () => {
    const { signIn, exchange } = makeSignIn();
    const handlers = new Map<string, (p: unknown) => void>();
    const errors: unknown[] = [];
    const onError = (e: Event) => errors.push((e as CustomEvent).detail);
    window.addEventListener('desktop-auth:error', onError);
    await installAuthCallbackHandling({
      signIn,
      isDesktopShell: () => true,
      launchUrls: async () => ['nolu://auth/callback?code=a', 'nolu://auth/callback?code=b'],
      on: (event, handler) => handlers.set(event, handler),
    });
    expect(errors).toEqual([]);
    expect([...handlers.keys()].sort()).toEqual(['deep-link://new-url', 'single-instance']);
    handlers.get('single-instance')!({ args: ['/usr/bin/nolu', 'nolu://auth/callback?code=z'] });
    await vi.waitFor(() => expect(errors).toHaveLength(1));
    window.removeEventListener('desktop-auth:error', onError);
    expect(errors[0]).toEqual({ code: 'session_expired', message: '登录会话已过期，请重新发起登录' });
    expect(exchange).not.toHaveBeenCalled();
  });
});

describe('profile', () => {
  const jwt = (claims: object) => `h.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.s`;

  it('previews the id token, else the access token, and needs a sub', () => {
    expect(tokenPreview(jwt({ sub: 1, email: 'e@x', preferred_username: 'pu' }), null)).toEqual({
      id: '1',
      email: 'e@x',
      name: 'pu',
    });
    expect(tokenPreview(jwt({ name: 'no sub' }), jwt({ sub: 's' }))).toEqual({ id: 's', email: '', name: 'User' });
    expect(tokenPreview('no-dots', jwt({ sub: 's', email: 'm@x' }))).toEqual({ id: 's', email: 'm@x', name: 'm@x' });
    expect(tokenPreview(jwt({ sub: 'i', name: '名字' }), jwt({ sub: 'a' }))).toEqual({
      id: 'i',
      email: '',
      name: '名字',
    });
    expect(tokenPreview('a.%%%.b', null)).toBeUndefined();
  });

  it("fails with the answer's message when code is not 0", async () => {
    const answer = (body: unknown, status = 200) => vi.fn(async () => new Response(JSON.stringify(body), { status }));
    vi.stubGlobal('fetch', answer({ code: 1, message: 'token expired' }));
    await expect(fetchProfile('https://a.example/p', 't')).rejects.toThrow('token expired');
    vi.stubGlobal('fetch', answer({}, 500));
    await expect(fetchProfile('https://a.example/p', 't')).rejects.toThrow('Failed to fetch user info');
    const ok = answer({ code: 0, data: { name: 'N' } });
    vi.stubGlobal('fetch', ok);
    await expect(fetchProfile('https://a.example/p', 't')).resolves.toEqual({ name: 'N' });
    expect(ok.mock.calls[0]).toMatchObject([
      'https://a.example/p',
      { method: 'POST', headers: { Authorization: 'Bearer t' } },
    ]);
    vi.unstubAllGlobals();
  });
});
