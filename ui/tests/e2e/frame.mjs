// The frame of the packed page in Chromium with the stand-in shell: sidebar navigation, the
// unread badge, quick access and its recording rule, the collapsed sidebar across a reload,
// the theme and language menus, the acceleration popover, the help dialog's log export (with
// the reveal retried in the list form), and the error page of an unknown path.
//   node tests/e2e/frame.mjs [screenshot.png]
import {
  launchChromium,
  recordedCalls,
  serveDist,
  standInPage,
  startWatchdog,
  Tally,
  waitForToast,
} from './harness.mjs';
import { checkOverlaysByKeyboard } from './keyboard.mjs';

const stopWatchdog = startWatchdog(100_000);
const tally = new Tally();
const check = tally.check.bind(tally);
const server = await serveDist();
const browser = await launchChromium();

function configure(standIn, options) {
  standIn.handle('check_hardware_acceleration', () => options.hardware);
  standIn.handle('run_self_check', () => ({ fs_permission: true, fs_error: null }));
  standIn.handle('export_logs_archive', () => '/tmp/nolu/nolu-logs-1700000000.zip');
  standIn.handle('plugin:opener|reveal_item_in_dir', (args) => {
    if (!Array.isArray(args.paths))
      throw 'invalid args `paths` for command `reveal_item_in_dir`: command reveal_item_in_dir missing required key paths';
    return null;
  });
  standIn.handle('plugin:updater|check', () => null);
  standIn.handle('updater_guard_report_success', () => ({
    shouldForceUpdate: false,
    effectiveFailCount: 0,
    lastSuccessAtMs: 1,
  }));
}

const appStore = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('app_store') ?? 'null')?.state);
const widthOf = (page) => page.$eval('#app-sidebar', (el) => el.getBoundingClientRect().width);
const settle = (page) => page.waitForTimeout(400);
// The page area shows the route's page (whatever that page draws), not the loading spinner.
const pageShown = (page, hash) =>
  page.waitForFunction((wanted) => {
    const area = document.getElementById('page-area');
    return (
      area &&
      `#${area.dataset.path}` === wanted &&
      area.children.length > 0 &&
      !area.querySelector(':scope > .loader-wrapper')
    );
  }, hash);

try {
  const page = await standInPage(browser, configure, {
    hardware: { h264_hardware: true, hevc_hardware: false, prores_hardware: true },
  });
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem(
        'app_store',
        JSON.stringify({
          state: { pinnedPaths: [], recentPaths: [], usageCounts: {}, unreadFinishedCount: 100 },
          version: 0,
        }),
      );
    }
  });
  await page.goto(`${server.url}#/`);
  await page.waitForSelector('#app-layout');
  await pageShown(page, '#/');
  check(
    (await page.textContent('#nav-home')).includes('Home') &&
      (await page.getAttribute('#nav-home', 'data-active')) === 'true',
    'the frame shows the home page with Home active',
  );
  check((await widthOf(page)) === 224, 'the open sidebar is 14rem wide in English', String(await widthOf(page)));
  check((await page.textContent('#unread-badge')) === '99+', 'an unread count of 100 shows "99+"');

  await page.click('#nav-tasks');
  await pageShown(page, '#/tasks');
  check(
    (await page.evaluate(() => location.hash)) === '#/tasks' &&
      (await page.getAttribute('#nav-tasks', 'data-active')) === 'true',
    'Tasks navigates to "#/tasks" and is highlighted',
  );
  await page.click('#nav-ai-tools');
  check((await waitForToast(page, 'Feature in development')) !== null, 'AI Tools shows "Feature in development"');
  check((await page.evaluate(() => location.hash)) === '#/tasks', 'AI Tools does not navigate');

  // A typed path below a tool is recorded; a visit from the quick-access list is not.
  // The path changes only once the page's module has loaded (navigations are transitions).
  await page.evaluate(() => (location.hash = '#/converter/sub'));
  await pageShown(page, '#/converter/sub');
  let store = await appStore(page);
  check(
    store.recentPaths[0] === '/converter' && store.usageCounts['/converter'] === 1,
    'a typed path below "/converter" records "/converter"',
    JSON.stringify(store),
  );
  await page.evaluate(() => (location.hash = '#/denoise'));
  await pageShown(page, '#/denoise');
  await page.evaluate(() => (location.hash = '#/my/files'));
  await pageShown(page, '#/my/files');
  await page.click('#quick-access li[data-href="/converter"] button');
  await pageShown(page, '#/converter');
  store = await appStore(page);
  check(
    store.usageCounts['/converter'] === 1 && store.recentPaths.join() === '/denoise,/converter',
    'opening a tool from quick access records nothing',
    JSON.stringify(store),
  );
  check(
    (await page.getAttribute('#quick-access li[data-href="/converter"]', 'data-active')) === 'true',
    "the open tool's row is highlighted",
  );
  const rows = () =>
    page.$$eval('#quick-access li', (lis) => lis.map((li) => `${li.dataset.href}:${li.dataset.pinned}`).join(' '));
  check((await rows()) === '/denoise:false /converter:false', 'quick access lists the recent tools', await rows());
  await page.hover('#quick-access li[data-href="/converter"]');
  await page.click('#quick-access li[data-href="/converter"] button[title="Pin"]');
  check((await rows()) === '/converter:true /denoise:false', 'a pinned tool moves to the pinned part', await rows());
  check((await appStore(page)).pinnedPaths.join() === '/converter', 'the pin is stored');

  // Collapsing is kept across a reload.
  await page.click('#sidebar-toggle');
  await settle(page);
  check(
    (await widthOf(page)) === 68 && (await page.evaluate(() => localStorage.getItem('sidebar_open'))) === '0',
    'the collapsed sidebar is 4.25rem wide and "0" is stored',
    String(await widthOf(page)),
  );
  await page.reload();
  await page.waitForSelector('#app-layout');
  check((await page.getAttribute('#app-sidebar', 'data-open')) === 'false', 'a reload keeps the sidebar collapsed');
  check(
    (await page.getAttribute('#sidebar-toggle', 'title')) === 'Expand sidebar',
    'the toggle then reads "Expand sidebar"',
  );
  await page.click('#sidebar-toggle');
  await settle(page);

  // Acceleration: an H.264 hardware encoder switches both settings on.
  const stored = await page.evaluate(() => [
    localStorage.getItem('settings:use_hardware_acceleration'),
    localStorage.getItem('settings:use_ultra_fast_speed'),
  ]);
  check(stored.join() === 'true,true', 'an H.264 hardware encoder switches both stored flags on', stored.join());
  await page.click('#acceleration-button');
  await page.waitForSelector('#acceleration-popover');
  const gpu = await page.$eval('#gpu-accel', (el) => ({ checked: el.checked, disabled: el.disabled }));
  const hint = await page.textContent('#gpu-accel-hint');
  check(
    gpu.checked && !gpu.disabled && hint.startsWith('Uses hardware encoders'),
    'the GPU switch is on and enabled',
    JSON.stringify({ gpu, hint }),
  );
  await page.click('#ultra-fast');
  check(
    (await page.evaluate(() => localStorage.getItem('settings:use_ultra_fast_speed'))) === 'false',
    'the ultra-fast switch writes its setting',
  );
  await page.keyboard.press('Escape');

  // Help: export, success toast, reveal retried with the list form.
  await page.click('#help-button');
  await page.click('#help-export');
  check(
    (await waitForToast(page, 'Logs exported successfully')) !== null,
    'the export shows "Logs exported successfully"',
  );
  await settle(page);
  const reveals = (await recordedCalls(page, 'plugin:opener|reveal_item_in_dir')).map((c) => JSON.stringify(c.args));
  check(
    reveals.join(' ') ===
      '{"path":"/tmp/nolu/nolu-logs-1700000000.zip"} {"paths":["/tmp/nolu/nolu-logs-1700000000.zip"]}',
    'the archive is revealed, the list form after the single form was refused',
    reveals.join(' '),
  );
  check((await recordedCalls(page, 'run_self_check')).length >= 1, 'the layout runs the self-check');
  await page.keyboard.press('Escape');

  // Theme and language menus.
  await page.click('#theme-button');
  await page.click('#theme-dark');
  const dark = await page.evaluate(() => [
    document.documentElement.classList.contains('dark'),
    localStorage.getItem('theme'),
  ]);
  check(dark.join() === 'true,dark', 'the theme menu applies and stores "dark"', dark.join());
  await page.click('#language-button');
  await page.click('#lang-zh');
  await page.waitForFunction(() => document.getElementById('nav-home')?.textContent?.includes('首页'));
  await settle(page);
  check((await widthOf(page)) === 192, 'in Chinese the open sidebar is 12rem wide', String(await widthOf(page)));
  check((await page.evaluate(() => localStorage.getItem('nolu_lng'))) === 'zh', 'the language choice is stored');
  await page.click('#language-button');
  check(
    (await page.$eval('#language-menu [data-active=true]', (el) => el.textContent)) === '中文',
    'the current language is highlighted in the menu',
  );
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
  await page.click('#lang-en');
  await page.waitForFunction(() => document.getElementById('nav-home')?.textContent?.includes('Home'));

  // The header's overlays from the keyboard.
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: 'the help dialog', opener: '#help-button' },
    { kind: 'dialog', name: 'the acceleration popover', opener: '#acceleration-button' },
    { kind: 'dialog', name: 'the sign-in dialog', opener: '#user-menu-login' },
    { kind: 'menu', name: 'the theme menu', opener: '#theme-button' },
    { kind: 'menu', name: 'the language menu', opener: '#language-button' },
  ]);

  // An unknown path.
  await page.evaluate(() => (location.hash = '#/no/such/page'));
  await page.waitForSelector('#error-page');
  check(
    (await page.textContent('#error-page h1')) === 'This page fell like a shooting star...',
    'an unknown path shows the error page in the interface language',
    await page.textContent('#error-page h1'),
  );
  check(!/\p{Script=Han}/u.test(await page.textContent('#error-page')), 'the English error page holds no Chinese');
  check(
    page.consoleLines.some((l) => l.startsWith('error: Route Error Caught:')),
    'the route error is written to the console',
  );
  check((await page.$('#app-sidebar')) === null, 'the error page replaces the frame');
  await page.click('#error-home');
  await pageShown(page, '#/');
  check((await page.evaluate(() => location.hash)) === '#/', '"Back to Home" goes back home');
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  stopWatchdog();
}
tally.finish();
