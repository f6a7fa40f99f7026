// The packed page in Chromium against the in-page stand-in of the shell: a command's answer
// as the page shows it, refusals with the shell's texts, an event the page consumes, the
// version from the shell, the language and theme kept across a reload, and the packed
// pictures and font.
//   node tests/e2e/stand-in.mjs [screenshot.png]
import {
  launchChromium,
  recordedCalls,
  serveDist,
  standInPage,
  startWatchdog,
  Tally,
  waitForToast,
} from './harness.mjs';

const stopWatchdog = startWatchdog(90_000);
const tally = new Tally();
const check = tally.check.bind(tally);
const server = await serveDist();
const browser = await launchChromium();

function configure(standIn) {
  standIn.handle('check_hardware_acceleration', () => ({
    h264_hardware: false,
    hevc_hardware: false,
    prores_hardware: true,
  }));
  standIn.handle('plugin:secure-store|get', () => null);
}

try {
  const page = await standInPage(browser, configure);
  await page.goto(server.url);
  await page.waitForSelector('#app-layout');
  await page.click('#acceleration-button');
  await page.waitForFunction(
    () => document.getElementById('gpu-accel-hint')?.textContent !== 'Checking hardware support...',
  );
  const gpu = await page.$eval('#gpu-accel', (el) => ({ disabled: el.disabled, checked: el.checked }));
  check(
    gpu.disabled &&
      !gpu.checked &&
      (await page.textContent('#gpu-accel-hint')) === 'No supported hardware encoder detected.',
    'the hardware answer reaches the page (ProRes alone does not count)',
    JSON.stringify(gpu),
  );
  check(
    (await page.evaluate(() => localStorage.getItem('settings:use_hardware_acceleration'))) === null,
    'and no setting is changed',
  );
  await page.keyboard.press('Escape');
  check(
    page.consoleLines.some(
      (l) => l.startsWith('error: Updater check failed:') && l.includes('Command plugin:updater|check not found'),
    ),
    "a command the stand-in does not answer fails with the shell's text",
    page.consoleLines.join(' | '),
  );
  const refused = await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.invoke('plugin:fs|write_file', {}).catch((e) => e),
  );
  check(
    refused === 'Command plugin:fs|write_file not allowed by ACL',
    'a facility key outside the table is refused',
    refused,
  );
  // The user menu shows a disabled loading button until the account state is known.
  await page
    .waitForFunction(() => document.getElementById('app-header')?.textContent.includes('Sign In'), null, {
      timeout: 10000,
    })
    .catch(() => {});
  check((await page.textContent('#app-header')).includes('Sign In'), 'the page starts in English');

  // An event the page listens to: a forwarded launch whose sign-in was never started.
  await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.emit('single-instance', {
      args: ['/usr/bin/nolu', 'nolu://auth/callback?code=c&state=s'],
      cwd: '/',
    }),
  );
  check(
    (await waitForToast(page, 'The sign-in session has expired. Please sign in again.')) !== null,
    'a received event reaches its handler',
  );
  check(
    (await recordedCalls(page, 'plugin:event|listen')).some((c) => c.args.event === 'single-instance'),
    'the page listens through the shell',
  );

  await page.click('#language-button');
  await page.click('#lang-zh');
  await page
    .waitForFunction(() => document.getElementById('nav-home')?.textContent === '首页', null, { timeout: 5000 })
    .catch(() => {});
  check((await page.textContent('#nav-home')) === '首页', 'choosing 中文 switches the texts');
  check((await page.evaluate(() => localStorage.getItem('nolu_lng'))) === 'zh', 'the choice is stored');
  await page.click('#theme-button');
  await page.click('#theme-dark');
  const dark = await page.evaluate(() => ({
    root: document.documentElement.classList.contains('dark'),
    stored: localStorage.getItem('theme'),
    background: getComputedStyle(document.getElementById('app-layout')).backgroundColor,
  }));
  check(
    dark.root && dark.stored === 'dark' && dark.background === 'rgb(11, 18, 32)',
    'the dark theme applies and is stored',
    JSON.stringify(dark),
  );
  await page.reload();
  await page.waitForSelector('#nav-home');
  await page
    .waitForFunction(() => document.getElementById('nav-home')?.textContent === '首页', null, { timeout: 5000 })
    .catch(() => {});
  const kept = await page.evaluate(() => [
    document.getElementById('nav-home').textContent,
    document.documentElement.className,
  ]);
  check(kept[0] === '首页' && kept[1].includes('dark'), 'language and theme survive a reload', JSON.stringify(kept));
  if (process.argv[2]) await page.screenshot({ path: process.argv[2].replace(/\.png$/, '-zh-dark.png') });
  await page.click('#theme-button');
  await page.click('#theme-light');
  await page.goto(`${server.url}#/?lng=en`);
  await page.reload();
  await page
    .waitForFunction(() => document.getElementById('nav-home')?.textContent === 'Home', null, { timeout: 5000 })
    .catch(() => {});
  check((await page.textContent('#nav-home')) === 'Home', '"#/?lng=en" switches back to English');

  const files = await page.evaluate(async () => {
    const paths = [
      '/fonts/NotoSansSC-Regular.otf',
      '/cover/1.jpg',
      '/cover/7.jpg',
      '/images/img_404.jpg',
      '/logo.png',
      '/locales/zh/watermark.json',
    ];
    return Promise.all(paths.map(async (p) => `${p} ${(await fetch(p)).status}`));
  });
  check(
    files.every((f) => f.endsWith(' 200')),
    'the fixed paths are served',
    files.join(', '),
  );
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  stopWatchdog();
}
tally.finish();
