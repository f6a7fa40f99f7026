// What the page tests of single pages and players share: the harness page built with the
// project's Vite settings, small media files made with the ffmpeg CLI, the loopback server
// (harness.mjs), Chromium with autoplay, and the pass/fail count.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium, serve, Tally } from './harness.mjs';

// The server, and a watchdog that ends the process as failed after `ms` (call what it
// returns to stop it).
export { serve, startWatchdog as watchdog } from './harness.mjs';

const uiDir = fileURLToPath(new URL('../../', import.meta.url));

export async function makeWorkDir(name) {
  return mkdtemp(join(tmpdir(), `nolu-${name}-`));
}

/**
 * Builds one page of harness/ (`html`, with everything it imports) into `outDir` and serves
 * it; `url` is that page's address.
 */
export async function serveHarnessPage(html, outDir) {
  await build({
    configFile: join(uiDir, 'vite.config.ts'),
    root: uiDir,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(uiDir, 'tests/e2e/harness', html) } },
  });
  const { server, url } = await serve(outDir);
  return { server, url: `${url}tests/e2e/harness/${html}` };
}

/** Builds the harness page into `dir`/page. */
export async function buildHarness(dir) {
  const outDir = join(dir, 'page');
  await build({
    configFile: join(uiDir, 'vite.config.ts'),
    root: join(uiDir, 'tests/e2e/harness'),
    publicDir: join(uiDir, 'public'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
  return outDir;
}

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
const testSource = (seconds) => [
  '-f',
  'lavfi',
  '-i',
  `testsrc=size=160x90:rate=25:duration=${seconds}`,
  '-f',
  'lavfi',
  '-i',
  `sine=frequency=440:duration=${seconds}`,
];
const h264aac = [
  '-c:v',
  'libx264',
  '-pix_fmt',
  'yuv420p',
  '-profile:v',
  'baseline',
  '-g',
  '25',
  '-c:a',
  'aac',
  '-ac',
  '2',
  '-ar',
  '44100',
];

/** A few seconds of H.264/AAC: plain MP4, the same in MKV, and a fragmented MP4 of it. */
export function makeMedia(dir, seconds = 3) {
  const files = {
    mp4: join(dir, 'clip.mp4'),
    mkv: join(dir, 'clip.mkv'),
    fragmented: join(dir, 'clip.frag.mp4'),
    png: join(dir, 'still.png'),
  };
  ffmpeg(...testSource(seconds), ...h264aac, '-shortest', '-movflags', '+faststart', files.mp4);
  ffmpeg('-i', files.mp4, '-c', 'copy', files.mkv);
  ffmpeg('-i', files.mp4, '-c', 'copy', '-movflags', 'frag_keyframe+empty_moov+default_base_moof', files.fragmented);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1', files.png);
  return files;
}

export const launch = () => launchChromium(['--autoplay-policy=no-user-gesture-required']);

/** A pass/fail tally whose finish() prints the counts and gives the exit code. */
export function checker() {
  const tally = new Tally();
  return { check: (...args) => tally.check(...args), finish: () => tally.summary() };
}

/**
 * A page whose page errors count as failures, with `init(arg)` (serialised, as Playwright's
 * init scripts are) run before the page's own scripts.
 */
export async function checkedPage(browser, check, viewport, init, arg) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10_000);
  page.on('pageerror', (e) => check(false, 'no page error', e.message));
  await page.addInitScript(init, arg);
  return page;
}

/** The arguments of each call of `cmd` the stand-in received, oldest first. */
export const callArgs = (page, cmd) =>
  page.evaluate((c) => window.__NOLU_STAND_IN_INSTANCE__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

export const removeDir = (dir) => rm(dir, { recursive: true, force: true });
