// The forced-update page in the real window, in any build: the page built with stand-in
// addresses (so that it checks for updates) is served from a loopback HTTP server and
// loaded through the remote front-end variable; the app host points the native updater at
// a loopback address where nothing answers, so every check fails and is reported.
//
//   node force_update_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host>
//                              --page <built page folder> --out <dir>
//
// After twenty recorded failures the next start-up check's report answers shouldForceUpdate,
// and the window shows "/force-update" without sidebar or header, with the guard's count.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { call, freePort, runWindowTest, saveScreenshot, waitForFrame, waitInPage } from './window_driver.mjs';

const pageDir = process.argv[process.argv.indexOf('--page') + 1];

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.ico': 'image/x-icon', '.woff2': 'font/woff2', '.woff': 'font/woff',
};

// The folder's files by path; any other path answers index.html, as the packed page's scheme does.
function servePage(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(folder, path);
    if (!file.startsWith(folder) || !existsSync(file) || statSync(file).isDirectory()) file = join(folder, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function forcedUpdate({ win, check, outDir }) {
  const { driver } = win;
  // The packed page shows first; the setup step then sends the window to the remote address.
  const origin = await waitInPage(driver, `return location.origin.startsWith('http://') ? location.origin : null;`);
  check(await waitForFrame(driver), 'the page served from the loopback address loads with the bridge', String(origin));
  const status = await call(driver, 'updater_guard_get_status');
  check(status.ok === true && String(origin).startsWith('http://127.0.0.1:'),
    'the remote development origin may call the program\'s commands', `${origin}: ${JSON.stringify(status)}`);
  const facility = await call(driver, 'plugin:app|version');
  check(facility.ok === true, 'and the granted facility keys', JSON.stringify(facility));

  for (let i = 0; i < 20; i++) await call(driver, 'updater_guard_report_failure', { reason: 'window test' });
  await driver.execute(`location.hash = '#/'; location.reload();`);
  const shown = await waitInPage(driver, `
    if (!document.getElementById('force-update-page')) return null;
    await new Promise((r) => setTimeout(r, 500));
    return { hash: location.hash, sidebar: !!document.getElementById('app-sidebar'),
             count: (document.getElementById('force-update-fail-count') || {}).textContent || '' };`, [], 40_000);
  const f = shown || {};
  check(shown !== null && f.hash === '#/force-update' && !f.sidebar, 'the forced-update page replaces the frame when the guard says so',
    JSON.stringify(shown));
  check(/\d+$/.test(f.count || '') && Number(f.count.match(/\d+$/)[0]) >= 20, 'it shows the guard\'s failure count', f.count);
  await saveScreenshot(driver, outDir, 'force-update');
}

async function prepare() {
  if (!pageDir || !existsSync(join(pageDir, 'index.html'))) throw new Error('--page must name a built page');
  const server = await servePage(normalize(pageDir));
  return {
    pageUrl: `http://127.0.0.1:${server.address().port}/`,
    // Nothing listens there: the native check fails at once.
    deadEndpoint: `http://127.0.0.1:${await freePort()}/api/app/latest`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

runWindowTest({
  label: 'force-update',
  watchdogMs: 150_000,
  prepare,
  windowOptions: ({ pageUrl, deadEndpoint }) => ({ env: { NOLU_REMOTE_FRONTEND_URL: pageUrl }, args: [`--update-endpoint=${deadEndpoint}`] }),
}, forcedUpdate);
