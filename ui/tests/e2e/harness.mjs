// What the page's browser tests share: the packed page (ui/dist, or NOLU_UI_PAGE) served on a loopback port,
// Debian's Chromium through playwright-core, a pass/fail tally, a watchdog, and pages whose
// shell is the in-page stand-in configured by the test.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// NOLU_UI_PAGE: a build of the page to serve instead of ui/dist (the tests' own, with the
// stand-in addresses).
const dist = process.env.NOLU_UI_PAGE ? `${process.env.NOLU_UI_PAGE}/` : fileURLToPath(new URL('../../dist/', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.json': 'application/json',
  '.jpg': 'image/jpeg', '.otf': 'font/otf' };

export function startWatchdog(ms, what = 'the page test') {
  const timer = setTimeout(() => {
    console.log(`FAILED: ${what} did not finish in time`);
    process.exit(1);
  }, ms);
  return () => clearTimeout(timer);
}

export async function serveDist() {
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
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
    timeout: 30_000,
  });
}

export class Tally {
  passes = 0;
  failures = 0;
  check(condition, what, detail = '') {
    condition ? this.passes++ : this.failures++;
    console.log(`${condition ? 'ok' : 'FAILED'}: ${what}${!condition && detail ? ` (${detail})` : ''}`);
    return condition;
  }
  finish() {
    console.log(`${this.passes} passed, ${this.failures} failed`);
    process.exit(this.failures ? 1 : 0);
  }
}

/**
 * A new page whose shell is the stand-in. `configure(standIn, options)` runs in the page
 * before its scripts (so it is serialised: it may use only its arguments).
 */
export async function standInPage(browser, configure, options = {}, { viewport = { width: 980, height: 600 } } = {}) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10_000);
  page.consoleLines = [];
  page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.consoleLines.push(`pageerror: ${e.message}`));
  await page.addInitScript(
    ({ source, options: opts }) => {
      // eslint-disable-next-line no-new-func
      const setUp = new Function(`return (${source})`)();
      window.__NOLU_STAND_IN__ = (standIn) => setUp(standIn, opts);
    },
    { source: configure.toString(), options },
  );
  return page;
}

/** The texts of the toasts now shown. */
export const toastTexts = (page) =>
  page.$$eval('[data-sonner-toast]', (toasts) => toasts.map((t) => t.textContent ?? ''));

/** Waits until a toast containing `text` shows; its text, or null. */
export async function waitForToast(page, text, timeout = 5000) {
  try {
    const handle = await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent ?? '').find((t) => t.includes(wanted)),
      text,
      { timeout },
    );
    return await handle.jsonValue();
  } catch {
    return null;
  }
}

/** The commands the stand-in received, with their arguments. */
export const recordedCalls = (page, cmd) =>
  page.evaluate((name) => window.__NOLU_STAND_IN_INSTANCE__.calls.filter((c) => !name || c.cmd === name), cmd);
