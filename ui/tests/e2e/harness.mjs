// What the page's browser tests share: a loopback server for a built page and local media
// files (by default the packed page: ui/dist, or NOLU_UI_PAGE), Debian's Chromium through
// playwright-core, a pass/fail tally, a watchdog, and pages whose shell is the in-page
// stand-in configured by the test.
import { createServer } from 'node:http';
import { createReadStream } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// NOLU_UI_PAGE: a build of the page to serve instead of ui/dist (the tests' own, with the
// stand-in addresses).
const dist = process.env.NOLU_UI_PAGE
  ? `${process.env.NOLU_UI_PAGE}/`
  : fileURLToPath(new URL('../../dist/', import.meta.url));
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.mp4': 'video/mp4',
  '.mkv': 'video/x-matroska',
  '.otf': 'font/otf',
};

export function startWatchdog(ms, what = 'the page test') {
  const timer = setTimeout(() => {
    console.log(`FAILED: ${what} did not finish in time`);
    process.exit(1);
  }, ms);
  return () => clearTimeout(timer);
}

/** Serves the built page at "/" and any local file at "/media/<encoded path>" (with byte ranges, as media elements ask). */
export async function serve(pageDir) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    try {
      if (url.pathname.startsWith('/media/'))
        return await sendFile(req, res, decodeURIComponent(url.pathname.slice(7)));
      const path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
      const file = join(pageDir, path === '/' ? 'index.html' : path);
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      if (!res.headersSent) res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

async function sendFile(req, res, path) {
  const { size } = await stat(path);
  const type = TYPES[extname(path)] ?? 'application/octet-stream';
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
  if (!range) {
    res.writeHead(200, { 'content-type': type, 'content-length': size, 'accept-ranges': 'bytes' });
    return createReadStream(path).pipe(res);
  }
  const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
  const end = range[1] && range[2] ? Math.min(size - 1, Number(range[2])) : size - 1;
  res.writeHead(206, {
    'content-type': type,
    'content-length': end - start + 1,
    'content-range': `bytes ${start}-${end}/${size}`,
    'accept-ranges': 'bytes',
  });
  createReadStream(path, { start, end }).pipe(res);
}

/** The packed page (ui/dist or NOLU_UI_PAGE). */
export async function serveDist() {
  const { server, url } = await serve(dist);
  return { url, close: () => server.close() };
}

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
    timeout: 30_000,
  });
}

export class Tally {
  passes = 0;
  failures = 0;
  check(condition, what, detail = '') {
    condition ? this.passes++ : this.failures++;
    console.log(`${condition ? 'ok' : 'FAILED'}: ${what}${!condition && detail !== '' ? ` (${detail})` : ''}`);
    return condition;
  }
  /** Prints the counts; the process's exit code. */
  summary() {
    console.log(`${this.passes} passed, ${this.failures} failed`);
    return this.failures ? 1 : 0;
  }
  finish() {
    process.exit(this.summary());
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
      (wanted) =>
        [...document.querySelectorAll('[data-sonner-toast]')]
          .map((t) => t.textContent ?? '')
          .find((t) => t.includes(wanted)),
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
