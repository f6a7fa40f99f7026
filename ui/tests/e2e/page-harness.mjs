// What the page tests of single pages and players share: the harness page built with the
// project's Vite settings, small media files made with the ffmpeg CLI, a loopback server for
// both (with byte ranges, as media elements ask), Chromium, and the pass/fail count.
import { execFileSync } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './harness.mjs';
import { build } from 'vite';

const uiDir = fileURLToPath(new URL('../../', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.mp4': 'video/mp4', '.mkv': 'video/x-matroska', '.otf': 'font/otf' };

export async function makeWorkDir(name) {
  return mkdtemp(join(tmpdir(), `nolu-${name}-`));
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
const testSource = (seconds) => ['-f', 'lavfi', '-i', `testsrc=size=160x90:rate=25:duration=${seconds}`,
  '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
const h264aac = ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-profile:v', 'baseline', '-g', '25', '-c:a', 'aac', '-ac', '2', '-ar', '44100'];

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

/** Serves the built page at "/" and any local file at "/media/<encoded path>". */
export async function serve(pageDir) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    try {
      if (url.pathname.startsWith('/media/')) return await sendFile(req, res, decodeURIComponent(url.pathname.slice(7)));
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
  res.writeHead(206, { 'content-type': type, 'content-length': end - start + 1, 'content-range': `bytes ${start}-${end}/${size}`,
    'accept-ranges': 'bytes' });
  createReadStream(path, { start, end }).pipe(res);
}

export const launch = () => launchChromium(['--autoplay-policy=no-user-gesture-required']);

export function checker() {
  let passes = 0;
  let failures = 0;
  return {
    check(condition, what, detail = '') {
      condition ? passes++ : failures++;
      console.log(`${condition ? 'ok' : 'FAILED'}: ${what}${!condition && detail !== '' ? ` (${detail})` : ''}`);
    },
    finish() {
      console.log(`${passes} passed, ${failures} failed`);
      return failures ? 1 : 0;
    },
  };
}

export function watchdog(ms, what) {
  return setTimeout(() => {
    console.log(`FAILED: ${what} did not finish in time`);
    process.exit(1);
  }, ms);
}

export const removeDir = (dir) => rm(dir, { recursive: true, force: true });
