// Sign-in of the packed page with the stand-in shell against a loopback test account
// server: the browser address the page opens (recorded by the stand-in), a callback without
// the kept state refused, a forwarded callback with it completing the PKCE exchange, the
// user menu, sign-out, and a pasted bare code. Tokens live only in the stand-in's protected
// store, never in local storage.
//   node tests/e2e/auth.mjs
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import {
  launchChromium,
  recordedCalls,
  serveDist,
  standInPage,
  startWatchdog,
  Tally,
  waitForToast,
} from './harness.mjs';

const stopWatchdog = startWatchdog(100_000);
const tally = new Tally();
const check = tally.check.bind(tally);
const site = await serveDist();
const browser = await launchChromium();

// The account server: checks the verifier against the challenge the page put in the
// browser address, answers tokens, the profile for its access token, and no web session.
const b64url = (value) => Buffer.from(value).toString('base64url');
const ID_TOKEN = `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ sub: 'u-1', email: 'ada@example.org', name: 'Ada' }))}.x`;
const account = { challenge: '', tokenRequests: [], profileAuth: [] };
const accountServer = createServer(async (req, res) => {
  const cors = {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-allow-credentials': 'true',
    'access-control-allow-headers': 'authorization, content-type',
    'access-control-allow-methods': 'GET, POST',
  };
  const send = (status, body) =>
    res.writeHead(status, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify(body));
  if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
  let text = '';
  for await (const chunk of req) text += chunk;
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/api/auth/token') {
    const body = JSON.parse(text);
    account.tokenRequests.push(body);
    const verified = createHash('sha256').update(body.code_verifier).digest('base64url') === account.challenge;
    if (body.code !== 'good-code' || !verified || body.grant_type !== 'authorization_code')
      return send(400, { error: 'invalid_grant' });
    return send(200, {
      access_token: 'access-secret-1',
      refresh_token: 'refresh-secret-1',
      expires_in: 3600,
      token_type: 'Bearer',
      id_token: ID_TOKEN,
    });
  }
  if (path === '/api/user/get-user-info') {
    account.profileAuth.push(req.headers.authorization ?? '');
    if (req.headers.authorization !== 'Bearer access-secret-1') return send(200, { code: 1, message: 'not signed in' });
    return send(200, { code: 0, data: { id: 'u-1', name: 'Ada Lovelace', email: 'ada@example.org' } });
  }
  if (path === '/api/auth/get-session') return send(200, null);
  if (path === '/api/auth/sign-out') return send(200, { success: true });
  send(404, {});
});
await new Promise((resolve) => accountServer.listen(0, '127.0.0.1', resolve));
const accountBase = `http://127.0.0.1:${accountServer.address().port}`;

function configure(standIn) {
  const vault = new Map();
  window.__TEST_VAULT__ = vault;
  standIn.handle('check_hardware_acceleration', () => ({
    h264_hardware: false,
    hevc_hardware: false,
    prores_hardware: false,
  }));
  standIn.handle('run_self_check', () => ({ fs_permission: true, fs_error: null }));
  standIn.handle('plugin:updater|check', () => null);
  standIn.handle('plugin:opener|open_url', () => null);
  standIn.handle('plugin:secure-store|get', ({ key }) => vault.get(key) ?? null);
  standIn.handle('plugin:secure-store|set', ({ key, value }) => void vault.set(key, value));
  standIn.handle('plugin:secure-store|delete', ({ key }) => void vault.delete(key));
  // The native exchange: the JSON post to the token endpoint the page names.
  standIn.handle('auth_exchange_code', async ({ input }) => {
    const response = await fetch(input.tokenEndpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        grant_type: 'authorization_code',
        client_id: input.clientId,
        code: input.code,
        code_verifier: input.codeVerifier,
        redirect_uri: input.redirectUri,
      }),
    });
    const text = await response.text();
    if (!response.ok) throw `[HTTP] Token exchange failed with status ${response.status}: ${text}`;
    return JSON.parse(text);
  });
}

const vault = (page) => page.evaluate(() => Object.fromEntries(window.__TEST_VAULT__));
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__NOLU_STAND_IN_INSTANCE__.emit(e, p), [event, payload]);
const storageText = (page) => page.evaluate(() => JSON.stringify({ ...localStorage }));

async function startBrowserSignIn(page) {
  await page.click('#user-menu-login');
  await page.click('#sign-in-browser');
  await page.waitForSelector('#sign-in-remaining');
  const opened = (await recordedCalls(page, 'plugin:opener|open_url')).at(-1).args.url;
  const url = new URL(opened);
  account.challenge = url.searchParams.get('code_challenge');
  return url;
}

try {
  const page = await standInPage(browser, configure);
  // The build's account address leads to the loopback account server.
  await page.route(/\/api\/(auth|user)\//, async (route) => {
    const target = new URL(route.request().url());
    const response = await route.fetch({ url: `${accountBase}${target.pathname}${target.search}` });
    await route.fulfill({ response });
  });
  await page.goto(`${site.url}#/`);
  await page.waitForSelector('#user-menu-login');

  const url = await startBrowserSignIn(page);
  check(
    [...url.searchParams.keys()].join() ===
      'response_type,client_id,redirect_uri,state,code_challenge_method,code_challenge',
    'the browser address carries its parameters in order',
    url.search,
  );
  const state = url.searchParams.get('state');
  check(
    url.pathname === '/api/auth/authorize' &&
      url.searchParams.get('client_id') === 'nolu-desktop' &&
      url.searchParams.get('redirect_uri') === 'nolu://auth/callback' &&
      /^[0-9a-f]{32}$/.test(state) &&
      /^[A-Za-z0-9_-]{43}$/.test(account.challenge),
    'the address names the client, the redirect, a state and an S256 challenge',
    url.href,
  );
  check(
    (await page.textContent('#sign-in-remaining')) === '90s remaining' ||
      (await page.textContent('#sign-in-remaining')) === '89s remaining',
    'the dialog counts down from 90 seconds',
  );
  let kept = await vault(page);
  check(
    /^[0-9a-f]{64}$/.test(kept['auth:desktop:oauth:pkce_verifier'] ?? '') && kept['auth:desktop:oauth:state'] === state,
    'state and verifier are kept in protected storage',
  );

  // An automatic callback without the kept state is refused before any exchange.
  await emit(page, 'deep-link://new-url', ['nolu://auth/callback?code=good-code']);
  check(
    (await waitForToast(page, 'The sign-in could not be verified. Please sign in again.')) !== null,
    'a callback without the state is refused as a state mismatch',
  );
  check(account.tokenRequests.length === 0, 'and no code is exchanged');
  check(
    (await page.getAttribute('#sign-in-error', 'data-error')) === 'true',
    'the dialog shows the refusal as an error',
  );

  // A later launch forwards the redirect with the state: the sign-in completes.
  await page.click('#sign-in-browser');
  await page.waitForSelector('#sign-in-remaining');
  const retried = new URL((await recordedCalls(page, 'plugin:opener|open_url')).at(-1).args.url);
  account.challenge = retried.searchParams.get('code_challenge');
  await emit(page, 'single-instance', {
    args: ['/usr/bin/nolu', `nolu://auth/callback?code=good-code&state=${retried.searchParams.get('state')}`],
    cwd: '/',
  });
  check((await waitForToast(page, 'Desktop sign-in succeeded')) !== null, 'the forwarded callback signs the user in');
  check(
    account.tokenRequests.length === 1 && account.tokenRequests[0].redirect_uri === 'nolu://auth/callback',
    'the code was exchanged once, with the verifier matching the challenge',
    JSON.stringify(account.tokenRequests),
  );
  await page.waitForSelector('#user-menu-button');
  check((await page.$('#sign-in-dialog')) === null, 'the dialog closed');
  check((await waitForToast(page, 'Profile synced')) !== null, 'the profile is loaded and announced');
  kept = await vault(page);
  check(
    kept['auth:desktop:access_token'] === 'access-secret-1' &&
      kept['auth:desktop:refresh_token'] === 'refresh-secret-1' &&
      kept['auth:desktop:id_token'] === ID_TOKEN &&
      Number(kept['auth:desktop:expires_at']) > Date.now() &&
      !('auth:desktop:oauth:state' in kept) &&
      !('auth:desktop:oauth:pkce_verifier' in kept),
    'the tokens are kept and the pending pair is gone',
    JSON.stringify(Object.keys(kept)),
  );
  const stored = await storageText(page);
  check(!stored.includes('secret') && !stored.includes('auth:desktop'), 'local storage holds no sign-in value', stored);
  check(
    !page.consoleLines.some((l) => l.includes('access-secret') || l.includes(kept['auth:desktop:refresh_token'])),
    'no token reaches the console',
  );
  check(account.profileAuth.at(-1) === 'Bearer access-secret-1', 'the profile request carries the bearer token');

  await page.click('#user-menu-button');
  check(
    (await page.textContent('#user-menu-name')) === 'Ada Lovelace' &&
      (await page.textContent('#user-menu-email')) === 'ada@example.org',
    'the user menu shows the name and email',
  );
  await page.click('#user-menu-logout');
  check((await waitForToast(page, 'Signed out')) !== null, 'sign-out is announced');
  await page.waitForSelector('#user-menu-login');
  check(Object.keys(await vault(page)).length === 0, 'sign-out deletes every kept value');

  // The pasted path: a bare code completes without a state.
  await startBrowserSignIn(page);
  await page.fill('#sign-in-paste', '   ');
  check(await page.isDisabled('#sign-in-submit'), 'a pasted text of blanks keeps the submit button disabled');
  await page.fill('#sign-in-paste', 'good-code');
  await page.click('#sign-in-submit');
  check((await waitForToast(page, 'Signed in successfully')) !== null, 'a pasted bare code signs the user in');
  await page.waitForSelector('#user-menu-button');
  check(account.tokenRequests.length === 2, 'the pasted code was exchanged');
  await page.click('#user-menu-button');
  await page.click('#user-menu-logout');
  await page.waitForSelector('#user-menu-login');
  await page.close();
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  site.close();
  accountServer.close();
  stopWatchdog();
}
tally.finish();
