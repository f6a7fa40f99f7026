// The packed page in Chromium against the in-page stand-in of the shell: the page's own
// calls, refusals and a received event, as the window would show them.
//   node tests/e2e/stand-in.mjs [screenshot.png]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.json': 'application/json' };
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
  check(unknown === 'Command shell_check_unknown_command not found', 'an unknown command is refused', unknown);
  check((await page.textContent('#app-version')) === 'v0.1.7', 'the version is read from the shell');
  await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.emit('media_task_event', { task_id: 't1', event_type: 'complete', progress: 100 }),
  );
  const shown = await page.textContent('#event-answer');
  check(shown.startsWith('media_task_event {"task_id":"t1"'), 'a received event is shown', shown);
  const refused = await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.invoke('plugin:fs|write_file', {}).catch((e) => e),
  );
  check(refused === 'Command plugin:fs|write_file not allowed by ACL', 'a facility key outside the table is refused', refused);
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
