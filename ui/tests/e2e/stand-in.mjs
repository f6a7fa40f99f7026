// The packed page in Chromium against the in-page stand-in of the shell: the page's own
// calls, refusals and a received event as the window would show them, the language and
// theme switches, and the packed pictures and font.
//   node tests/e2e/stand-in.mjs [screenshot.png]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.json': 'application/json',
  '.jpg': 'image/jpeg', '.otf': 'font/otf' };
const watchdog = setTimeout(() => {
  console.log('FAILED: the page test did not finish in time');
  process.exit(1);
}, 90_000);

const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  const file = join(dist, path === '/' ? 'index.html' : path);
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

let passes = 0;
let failures = 0;
const check = (condition, what, detail = '') => {
  condition ? passes++ : failures++;
  console.log(`${condition ? 'ok' : 'FAILED'}: ${what}${!condition && detail ? ` (${detail})` : ''}`);
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  timeout: 30_000,
});
try {
  const page = await browser.newPage({ viewport: { width: 980, height: 600 } });
  page.setDefaultTimeout(15_000);
  await page.addInitScript(() => {
    window.__NOLU_STAND_IN__ = (standIn) => {
      standIn.handle('check_hardware_acceleration', () => ({ h264_hardware: true, hevc_hardware: false, prores_hardware: false }));
    };
  });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('unknown-answer')?.textContent !== '…');
  const hardware = await page.textContent('#hardware-answer');
  check(hardware === '{"h264_hardware":true,"hevc_hardware":false,"prores_hardware":false}', 'the command answer is shown', hardware);
  const unknown = await page.textContent('#unknown-answer');
  check(unknown === 'Command shell_check_unknown_command not found', 'a refused call\'s error text reaches the page unchanged', unknown);
  const toast = await page.waitForSelector('[data-sonner-toast]', { timeout: 5000 }).then((t) => t.textContent(), () => null);
  check(toast?.includes('Command shell_check_unknown_command not found'), 'the error toast shows the same text', toast);
  check((await page.textContent('#app-version')) === 'v0.1.7', 'the version is read from the shell');
  check((await page.textContent('#app-description')) === 'Powerful Media Toolkit', 'the page starts in English');
  const hint = await page.textContent('#support-hint');
  check(hint === 'Supports MP4, MOV & <b>MKV</b>', 'inserted values are shown as text, not HTML', hint);

  await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.emit('media_task_event', { task_id: 't1', event_type: 'complete', progress: 100 }),
  );
  const shown = await page.textContent('#event-answer');
  check(shown.startsWith('media_task_event {"task_id":"t1"'), 'a received event is shown', shown);
  const refused = await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.invoke('plugin:fs|write_file', {}).catch((e) => e),
  );
  check(refused === 'Command plugin:fs|write_file not allowed by ACL', 'a facility key outside the table is refused', refused);

  await page.click('#lang-zh');
  await page.waitForFunction(() => document.getElementById('app-description')?.textContent === '强大的媒体工具箱', null, { timeout: 5000 })
    .catch(() => {});
  check((await page.textContent('#app-description')) === '强大的媒体工具箱', 'choosing 中文 switches the texts');
  check((await page.evaluate(() => localStorage.getItem('nolu_lng'))) === 'zh', 'the choice is stored');
  await page.click('#theme-dark');
  const dark = await page.evaluate(() => ({
    root: document.documentElement.classList.contains('dark'),
    stored: localStorage.getItem('theme'),
    background: getComputedStyle(document.querySelector('main')).backgroundColor,
  }));
  check(dark.root && dark.stored === 'dark' && dark.background === 'rgb(11, 18, 32)', 'the dark theme applies and is stored', JSON.stringify(dark));
  await page.reload();
  await page.waitForSelector('#app-description');
  const kept = await page.evaluate(() => [document.getElementById('app-description').textContent, document.documentElement.className]);
  check(kept[0] === '强大的媒体工具箱' && kept[1].includes('dark'), 'language and theme survive a reload', JSON.stringify(kept));
  if (process.argv[2]) await page.screenshot({ path: process.argv[2].replace(/\.png$/, '-zh-dark.png') });
  await page.click('#theme-light');
  await page.goto(`${url}#/?lng=en`);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('app-description')?.textContent === 'Powerful Media Toolkit', null, { timeout: 5000 })
    .catch(() => {});
  check((await page.textContent('#app-description')) === 'Powerful Media Toolkit', '"#/?lng=en" switches back to English');

  const files = await page.evaluate(async () => {
    const paths = ['/fonts/NotoSansSC-Regular.otf', '/cover/1.jpg', '/cover/7.jpg', '/images/img_404.jpg', '/logo.png',
      '/locales/zh/watermark.json'];
    return Promise.all(paths.map(async (p) => `${p} ${(await fetch(p)).status}`));
  });
  check(files.every((f) => f.endsWith(' 200')), 'the fixed paths are served', files.join(', '));
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  clearTimeout(watchdog);
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
