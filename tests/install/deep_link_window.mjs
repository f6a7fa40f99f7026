// The program's window (its development build: only that takes --automation) receives a
// nolu:// link opened with xdg-open: the installed program's launch forwards it, and the
// page's sign-in handling sees the "single-instance" event (it starts the exchange, which
// then fails for want of a pending sign-in).
//   node deep_link_window.mjs --binary BUILD/bin/nolu-window-development --env-json '{"PATH": ..., "XDG_DATA_DIRS": ...}'
import { spawnSync } from 'node:child_process';
import { checker, makeHome, option, removeHome, startWindow, waitForFrame, waitInPage } from '../window/window_driver.mjs';

const binary = option('binary');
const desktopEnv = JSON.parse(option('env-json', '{}'));
const link = 'nolu://auth/callback?code=c&state=s';
const { check, summary } = checker();
const world = makeHome('deep-link');
const env = { ...desktopEnv, ...world.env };
let win;
const watchdog = setTimeout(() => {
  console.log('FAILED: watchdog');
  process.exit(1);
}, 150_000);
try {
  win = await startWindow({ binary, world, env, appHost: false });
  check(await waitForFrame(win.driver), 'the page is up');
  await win.driver.execute(`
    window.__seenAuth = [];
    for (const name of ['desktop-auth:exchanging', 'desktop-auth:error', 'desktop-auth:success'])
      window.addEventListener(name, (e) => window.__seenAuth.push(name));`);
  const opened = spawnSync('xdg-open', [link], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 30_000 });
  check(opened.status === 0, 'xdg-open ran', `${opened.status} ${opened.stderr}`);
  const seen = await waitInPage(win.driver, `return window.__seenAuth.includes('desktop-auth:exchanging') && window.__seenAuth;`, [], 30_000);
  check(Array.isArray(seen), 'the page saw the forwarded link', JSON.stringify(seen));
} catch (e) {
  check(false, 'window run', e.message);
} finally {
  clearTimeout(watchdog);
  if (win) await win.stop();
  removeHome(world);
}
process.exit(summary());
