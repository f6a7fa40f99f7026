// The converter with a long list, as the long-list window test and the window benchmark drive
// it: many small pictures made at once, picked through the file dialog, probed, and converted
// with "Convert All". The page renders only the rows in view, so what every entry is doing is
// read from the list's kept copy in the session storage (written once per turn of the event
// loop), not from the rows.
import { linkSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { click, ffmpeg, pickFiles, setOutputFolder, sleep, waitInPage } from './window_driver.mjs';

/** `count` copies (hard links) of one small PNG under `folder`/many; their paths. */
export function makePictures(folder, count) {
  const dir = join(folder, 'many');
  mkdirSync(dir, { recursive: true });
  const first = join(dir, 'pic000.png');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=32x24', '-frames:v', '1', first]);
  const paths = [first];
  for (let n = 1; n < count; n++) {
    const path = join(dir, `pic${String(n).padStart(3, '0')}.png`);
    linkSync(first, path);
    paths.push(path);
  }
  return paths;
}

/**
 * The converter's entries as the page keeps them: [{path, status, probed}]. Reading them is the
 * harness's own work on the page's main thread (the kept list of 500 probed entries is about half
 * a megabyte of JSON), so a running stall meter is told how long it took and leaves it out.
 */
export const KEPT_ENTRIES = `const readStarted = performance.now();
  const kept = JSON.parse(sessionStorage.getItem('session:converter') || '{}');
  const entries = ((kept.state && kept.state.tasks) || [])
    .map((t) => ({ path: t.args.input_path, status: t.status, probed: !!t.mediaDetails }));
  if (window.__stallMeter) window.__stallMeter.harness += performance.now() - readStarted;
  return entries;`;

export async function keptEntries(driver) {
  return driver.execute(KEPT_ENTRIES);
}

/** Waits until the converter keeps `count` entries that all satisfy `test` (a JS expression on `e`). */
export async function waitForEntries(driver, count, test, timeout) {
  return (await waitInPage(driver, `const entries = (() => { ${KEPT_ENTRIES} })();
    return entries.length === args[0] && entries.every((e) => ${test}) ? true : null;`, [count], timeout)) === true;
}

/**
 * Starts a heartbeat in the page: a timer every 10 ms that records the longest gap between
 * two of its ticks, i.e. the longest time the page's main thread was busy with something else,
 * less the time the harness spent reading the page's state in that gap (`harness`).
 */
export async function startStallMeter(driver) {
  await driver.execute(`
    const meter = (window.__stallMeter = { longest: 0, last: performance.now(), harness: 0 });
    meter.timer = setInterval(() => {
      const now = performance.now();
      meter.longest = Math.max(meter.longest, now - meter.last - meter.harness);
      meter.last = now;
      meter.harness = 0;
    }, 10);`);
}

/** The longest stall since the meter started, in milliseconds, and stops the meter. */
export async function stopStallMeter(driver) {
  return driver.execute(`const meter = window.__stallMeter; clearInterval(meter.timer);
    window.__stallMeter = undefined;
    return Math.round(Math.max(meter.longest, performance.now() - meter.last - meter.harness));`);
}

/** Lists `paths` on the converter (it shows its drop zone while empty); true once all are probed. */
export async function listOnConverter(win, paths, timeout = 180_000) {
  await pickFiles(win, paths);
  return waitForEntries(win.driver, paths.length, 'e.probed', timeout);
}

/** Sets the output folder and presses "Convert All". */
export async function convertAll(win, outDir) {
  const shown = await setOutputFolder(win, outDir);
  await click(win.driver, '[data-testid="convert-all"]');
  return shown;
}

/** Rows of the converter in the page right now (rendered, not listed). */
export async function renderedRows(driver) {
  return driver.execute(`return document.querySelectorAll('[data-testid="converter-row"]').length;`);
}

/** Polls until every kept entry has ended; the entries. */
export async function waitAllEnded(driver, count, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const entries = await keptEntries(driver).catch(() => []);
    if (entries.length === count && entries.every((e) => e.status === 'finished' || e.status === 'error')) return entries;
    if (Date.now() > end) return entries;
    await sleep(500);
  }
}
