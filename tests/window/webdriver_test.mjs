// Drives the real window under Xvfb through WebKitWebDriver with plain W3C WebDriver calls.
//
//   node webdriver_test.mjs --driver /usr/bin/WebKitWebDriver --binary <program> --out <dir>
//                           --name <label> [--full]
//
// Always: the window opens at 980x600 titled "nolu" with the packed page, which shows the
// answers of check_hardware_acceleration and of an unknown command; a screenshot is saved.
// With --full (the test host's command table): a command and an event through the bridge,
// a channel block, a facility key outside the table, folders inside and outside the
// file-system scope, a name that is not UTF-8, paths holding a NUL (a facility argument and
// an asset address), range requests through the asset scheme, the content security policy,
// and local storage across a restart.
// With --release-program (the shipped `nolu`): the remote front-end variable names a loopback
// server, which sees no request, and the window keeps the packed page.
// Every step is bounded; the whole run is stopped after a fixed time.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Driver, STEP_MS, call, checker, endWindow, freePort, makeHome, removeHome, sleep, waitInPage } from './window_driver.mjs';

const WATCHDOG_MS = process.argv.includes('--media') ? 280_000 : 200_000;

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const driverPath = option('driver', '/usr/bin/WebKitWebDriver');
const binary = option('binary');
const outDir = option('out', tmpdir());
const label = option('name', 'window');
const full = process.argv.includes('--full');
// --media: a <video> plays through the loopback media server, and the window's memory does
// not grow by the played file's size (about NOLU_TEST_MEDIA_MB megabytes, 300 by default). WebKit's
// media pipeline itself takes some 150 MB while it plays and seeks, whatever the file.
const media = process.argv.includes('--media');
const releaseProgram = process.argv.includes('--release-program');

// A loopback server that only counts what reaches it: the address a development build's
// window would be sent to.
function startTrap() {
  const trap = { requests: 0 };
  trap.server = createServer((request, response) => {
    trap.requests += 1;
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>not the packed page</title>');
  });
  return new Promise((resolve) => trap.server.listen(0, '127.0.0.1', () => resolve(trap)));
}

const { check, summary } = checker();

// A test HOME with the XDG folders inside it (and a file whose name is Latin-1, not UTF-8), a
// folder outside every scope, and a small video in the thumbnails folder (inside the asset
// scope without any pick).
function makeWorld() {
  const { root, home, env } = makeHome('window');
  mkdirSync(join(home, 'Videos'), { recursive: true });
  writeFileSync(join(home, 'Videos', 'holiday.mp4'), 'not really a video');
  mkdirSync(join(home, 'Music'));
  writeFileSync(Buffer.concat([Buffer.from(join(home, 'Music', 'caf')), Buffer.from([0xe9]), Buffer.from('.mp3')]), 'x');
  const outside = join(root, 'outside');
  mkdirSync(outside);
  writeFileSync(join(outside, 'private.txt'), 'x');
  const thumbnails = join(env.XDG_DATA_HOME, 'nolu', 'thumbnails');
  mkdirSync(thumbnails, { recursive: true });
  const video = join(thumbnails, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=10:duration=1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', video], { timeout: STEP_MS });
  return { root, home, env, outside, video };
}

async function waitForPage(driver) {
  for (let i = 0; i < 100; i++) {
    const state = await driver
      .execute(`return { ready: document.readyState, ipc: !!window.__NOLU_IPC__, frame: !!document.getElementById('app-layout') };`)
      .catch(() => null);
    if (state && state.ready === 'complete' && state.ipc && state.frame) {
      const unknown = await call(driver, 'shell_check_unknown_command');
      const hardware = await call(driver, 'check_hardware_acceleration');
      return { unknown: unknown.error ?? '', hardware: JSON.stringify(hardware.value ?? null) };
    }
    await sleep(200);
  }
  return null;
}

// The text of a toast containing `text` once it shows, else null.
async function waitForToast(driver, text) {
  const shown = await driver.run(`
    const [wanted] = args;
    const find = () => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent || '').find((t) => t.includes(wanted));
    for (let i = 0; i < 100 && !find(); i++) await new Promise((r) => setTimeout(r, 100));
    return find() || null;`, [text]);
  return shown.ok ?? null;
}

function windowTitles() {
  try {
    return execFileSync('xwininfo', ['-root', '-tree'], { timeout: 10_000 }).toString();
  } catch (e) {
    return '';
  }
}

async function checkWindow(driver) {
  const page = await waitForPage(driver);
  check(page !== null, 'the packed page loads and shows its frame');
  if (!page) return;
  check(page.unknown === 'Command shell_check_unknown_command not found', 'an unknown command is refused', page.unknown);
  check(page.hardware.length > 2, 'check_hardware_acceleration answers the page', page.hardware);

  const size = await driver.execute('return [window.innerWidth, window.innerHeight, document.title];');
  check(size[0] === 980 && size[1] === 600, 'the page is 980x600', JSON.stringify(size));
  check(size[2] === 'Nolu kits', 'the document title is "Nolu kits"', size[2]);
  const rect = await driver.request('GET', driver.s('/window/rect'));
  check(rect.width >= 980 && rect.height >= 600, 'the window is at least 980x600', JSON.stringify(rect));
  const tree = windowTitles();
  check(/"nolu": \("nolu" "[Nn]olu[^"]*"\)\s+980x600/.test(tree) || /"nolu".*980x600/.test(tree),
    'a 980x600 X window titled "nolu" exists', tree.split('\n').filter((l) => l.includes('nolu')).join(' | '));

  // Let the page paint what it now shows before the picture is taken.
  const painted = await driver.run(`
    await new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); setTimeout(r, 2000); });
    return document.visibilityState;`);
  console.log(`info: page visibility ${JSON.stringify(painted)}`);
  const png = Buffer.from(await driver.request('GET', driver.s('/screenshot')), 'base64');
  mkdirSync(outDir, { recursive: true });
  const file = join(outDir, `${label}.png`);
  writeFileSync(file, png);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  check(width === 980 && height === 600, `screenshot ${file} is 980x600`, `${width}x${height}`);
}

// A later launch of the real program hands its deep link to the window and ends at once;
// the page shows the "single-instance" event it received.
async function checkForwardedLaunch(driver, world) {
  const url = 'nolu://auth/callback?code=x';
  const later = spawnSync(binary, [url], { env: { ...process.env, ...world.env }, timeout: STEP_MS, stdio: 'ignore' });
  check(later.status === 0, 'a later launch forwards and ends with status 0', `status ${later.status}`);
  // The page's sign-in handling takes the forwarded redirect: no sign-in was started, so it
  // is refused and the refusal is announced.
  const toast = await waitForToast(driver, '');
  check(typeof toast === 'string' && toast.length > 0, 'the page handles the forwarded launch\'s "single-instance" event', String(toast));
  const png = Buffer.from(await driver.request('GET', driver.s('/screenshot')), 'base64');
  writeFileSync(join(outDir, `${label}-event.png`), png);
}

// The page again with "#/?lng=zh": its texts in Chinese, drawn with real CJK glyphs (two
// different characters give different pictures; missing glyphs would draw the same box).
async function checkChinese(driver) {
  await driver.execute(`location.hash = '#/?lng=zh'; location.reload();`);
  // Waits through the unload of the old page (a script running then is cut off).
  await waitInPage(driver, `const home = document.getElementById('nav-home'); return home && home.textContent === '首页' ? true : null;`,
    [], 10_000);
  const shown = await driver.run(`
    const target = () => document.getElementById('nav-home');
    const font = getComputedStyle(target()).font;
    const picture = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = 64; canvas.height = 64;
      const g = canvas.getContext('2d');
      g.font = font.replace(/\\d+px/, '40px');
      g.fillText(text, 4, 48);
      return Array.from(g.getImageData(0, 0, 64, 64).data).join(',');
    };
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { text: target().textContent, lang: localStorage.getItem('nolu_lng'), distinct: picture('中') !== picture('国'),
             inked: picture('中') !== picture(' ') };`);
  const page = shown.ok || {};
  check(page.text === '首页' && page.lang === 'zh', 'with "#/?lng=zh" the page shows Chinese', JSON.stringify(shown));
  check(page.distinct && page.inked, 'CJK characters are drawn with their own glyphs', JSON.stringify(page));
  // The page's own face is the text watermark's font file beside the program, served from it.
  const face = await driver.run(`
    const loaded = await document.fonts.load('40px "Watermark Noto Sans SC"', '中');
    const answer = await fetch('/fonts/NotoSansSC-Regular.otf');
    const bytes = new Uint8Array(await answer.arrayBuffer());
    let sum = 0;
    for (const b of bytes) sum = (sum * 31 + b) >>> 0;
    return { loaded: loaded.length, status: answer.status, size: bytes.length, sum };`);
  const file = readFileSync(join(dirname(binary), 'resources', 'fonts', 'NotoSansSC-Regular.otf'));
  let sum = 0;
  for (const b of file) sum = (sum * 31 + b) >>> 0;
  const served = face.ok || {};
  check(served.loaded === 1 && served.status === 200 && served.size === file.length && served.sum === sum,
    'the page\'s face is the watermark\'s font file, loaded', JSON.stringify({ ...face, file: file.length, sum }));
  const png = Buffer.from(await driver.request('GET', driver.s('/screenshot')), 'base64');
  writeFileSync(join(outDir, `${label}-zh.png`), png);
}

async function checkBridge(driver, world) {
  const hw = await call(driver, 'check_hardware_acceleration');
  check(hw.ok && hw.value && hw.value.h264_hardware === false, 'a command answers through the bridge', JSON.stringify(hw));

  const events = await driver.run(`
    const seen = [];
    window.__NOLU_IPC__.onEvent((name, payload) => seen.push({ name, payload }));
    await window.__NOLU_IPC__.post({ cmd: 'emit_test_event', args: JSON.stringify({
      name: 'media_task_event', payload: { task_id: 't1', event_type: 'progress', progress: 42, text: '进度 "ok"' } }) });
    await window.__NOLU_IPC__.post({ cmd: 'emit_test_event', args: JSON.stringify({ name: 'second', payload: 2 }) });
    for (let i = 0; i < 50 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 100));
    return { seen };`);
  const seen = events.ok ? events.ok.seen : [];
  check(seen.length === 2 && seen[0].name === 'media_task_event' && seen[0].payload.progress === 42 &&
    seen[0].payload.text === '进度 "ok"' && seen[1].name === 'second', 'events arrive in order with their payloads',
    JSON.stringify(events));
  await call(driver, 'emit_test_event', { name: 'single-instance', payload: { args: ['/usr/bin/nolu', 'nolu://auth/callback?code=c'], cwd: '/' } });
  const handled = await waitForToast(driver, '');
  check(typeof handled === 'string' && handled.length > 0, 'the page\'s own listener handles a received event', String(handled));

  const block = await driver.run(`
    const got = [];
    window.__NOLU_IPC__.onChannel((id, bytes) => got.push([id, new TextDecoder().decode(bytes)]));
    const reply = JSON.parse(await window.__NOLU_IPC__.post({ cmd: 'send_test_block',
      args: JSON.stringify({ channel: '__CHANNEL__:5', text: 'bytes 字节' }) }));
    for (let i = 0; i < 50 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 50));
    return { got, reply };`);
  check(block.ok && block.ok.reply.ok && block.ok.got.length === 1 && block.ok.got[0][0] === 5 &&
    block.ok.got[0][1] === 'bytes 字节', 'a channel block reaches the page', JSON.stringify(block));

  const refused = await call(driver, 'plugin:window|set_title', { title: 'x' });
  check(!refused.ok && refused.error === 'Command plugin:window|set_title not allowed by ACL',
    'a facility key outside the table is refused', JSON.stringify(refused));
  const exit = await call(driver, 'plugin:process|exit', { code: 0 });
  check(!exit.ok && exit.error === 'Command plugin:process|exit not allowed by ACL', 'plugin:process|exit is refused');
  const version = await call(driver, 'plugin:app|version');
  check(version.ok && version.value === '0.1.7', 'plugin:app|version answers 0.1.7', JSON.stringify(version));

  const listing = await call(driver, 'plugin:fs|read_dir', { path: join(world.home, 'Videos') });
  check(listing.ok && listing.value.length === 1 && listing.value[0].name === 'holiday.mp4',
    'a folder under HOME is listed', JSON.stringify(listing));
  const forbidden = await call(driver, 'plugin:fs|read_dir', { path: world.outside });
  check(!forbidden.ok && forbidden.error === `forbidden path: ${world.outside}`,
    'a folder outside the scope is refused', JSON.stringify(forbidden));
  const latin1 = await call(driver, 'plugin:fs|read_dir', { path: join(world.home, 'Music') });
  check(latin1.ok && latin1.value.length === 1 && latin1.value[0].name === 'caf\uFFFD.mp3',
    'a name that is not UTF-8 is listed with U+FFFD', JSON.stringify(latin1));
  const nul = await call(driver, 'plugin:fs|stat', { path: join(world.home, 'Videos', 'holiday.mp4') + '\u0000/../../etc/passwd' });
  check(!nul.ok && nul.error === 'invalid path: a path cannot hold a NUL character',
    'a path holding a NUL is refused', JSON.stringify(nul));
  const escape = `${world.home}/../outside`;
  const dotdot = await call(driver, 'plugin:fs|read_dir', { path: escape });
  check(!dotdot.ok && dotdot.error === `forbidden path: ${escape}`, '"$HOME/../outside" is refused');
  const opener = await call(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
  check(!opener.ok && opener.error === 'Not allowed to open url file:///etc/passwd', 'a file: URL is not opened');

  const size = statSync(world.video).size;
  const fetched = await driver.run(`
    const [path, outside] = args;
    const url = 'nolu-asset://localhost/' + encodeURIComponent(path);
    const part = await fetch(url, { headers: { Range: 'bytes=0-99' } });
    const body = await part.arrayBuffer();
    const middle = await fetch(url, { headers: { Range: 'bytes=1000-1099' } });
    const middleBytes = Array.from(new Uint8Array(await middle.arrayBuffer()));
    const whole = await fetch(url);
    const all = await whole.arrayBuffer();
    const status = (address) => fetch(address).then((r) => r.status, (e) => 'error ' + e);
    const denied = await status('nolu-asset://localhost/' + encodeURIComponent(outside));
    const nul = await status('nolu-asset://localhost/' + encodeURIComponent(path + '\\u0000/../../../../outside/private.txt'));
    return { status: part.status, range: part.headers.get('content-range'), length: body.byteLength,
             type: part.headers.get('content-type'), middleStatus: middle.status, middleBytes,
             wholeStatus: whole.status, wholeLength: all.byteLength, denied, nul };`,
    [world.video, join(world.outside, 'private.txt')]);
  const f = fetched.ok || {};
  check(f.status === 206 && f.range === `bytes 0-99/${size}` && f.length === 100 && f.type === 'video/mp4',
    'a range request through the asset scheme answers 206', JSON.stringify(fetched));
  const expected = Array.from(readFileSync(world.video).subarray(1000, 1100));
  check(f.middleStatus === 206 && JSON.stringify(f.middleBytes) === JSON.stringify(expected),
    'a range answers the file\'s bytes', `status ${f.middleStatus}, ${(f.middleBytes || []).length} bytes`);
  check(f.wholeStatus === 200 && f.wholeLength === size, 'the whole file answers 200', JSON.stringify(f));
  check(f.denied === 403 || (typeof f.denied === 'string' && f.denied.startsWith('error')),
    'a file outside the asset scope is refused', String(f.denied));
  check(f.nul === 400 || (typeof f.nul === 'string' && f.nul.startsWith('error')),
    'an asset address holding %00 is refused', String(f.nul));

  const playable = await driver.run(`
    const [path, asBlob] = args;
    const video = document.createElement('video');
    video.muted = true;
    const url = 'nolu-asset://localhost/' + encodeURIComponent(path);
    video.src = asBlob ? URL.createObjectURL(await (await fetch(url)).blob()) : url;
    document.body.append(video);
    const outcome = await new Promise((resolve) => {
      video.onloadedmetadata = () => resolve('metadata ' + video.duration.toFixed(1));
      video.onerror = () => resolve('error ' + (video.error && video.error.code));
      setTimeout(() => resolve('timeout'), 10000);
    });
    video.remove();
    return outcome;`, [world.video, process.env.NOLU_TEST_BLOB === '1']);
  console.log(`info: <video> through the asset scheme: ${JSON.stringify(playable)}`);

  const csp = await driver.execute(`try { eval('1'); return 'eval allowed'; } catch (e) { return 'eval blocked'; }`);
  check(csp === 'eval blocked', 'the content security policy blocks eval', csp);

  await driver.execute(`localStorage.setItem('nolu-window-test', 'kept ' + 42);`);
}

// Resident memory (kB) of the window program and every process below it (WebKit's web and
// network processes), found from the driver's process.
function treeRss(rootPid) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,rss=']).toString().trim().split('\n')
    .map((line) => line.trim().split(/\s+/).map(Number));
  const below = new Set([rootPid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of rows) if (below.has(ppid) && !below.has(pid)) { below.add(pid); grew = true; }
  }
  return rows.filter(([pid]) => below.has(pid) && pid !== rootPid).reduce((sum, [, , rss]) => sum + rss, 0);
}

function makeLargeClip(world) {
  const megabytes = Number(process.env.NOLU_TEST_MEDIA_MB || 300);
  const seconds = Math.max(2, Math.ceil(megabytes / 15));
  const clip = join(world.home, '.local/share/nolu/thumbnails', 'large.mp4');
  // Noise keeps the lossless picture from compressing, so the file's size follows its length.
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    `testsrc2=size=640x360:rate=30:duration=${seconds},noise=alls=100:allf=t`, '-f', 'lavfi', '-i',
    `sine=frequency=440:duration=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '1', '-g', '10',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', clip], { timeout: 120_000 });
  return clip;
}

async function checkMediaServer(driver, world, rootPid) {
  const clip = join(world.home, '.local/share/nolu/thumbnails', 'av.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=5',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-shortest', '-movflags', '+faststart', clip], { timeout: STEP_MS });
  const base = await driver.execute('return window.__NOLU_MEDIA_BASE__ || null;');
  check(typeof base === 'string' && /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/.test(base),
    'the page knows the media server address', String(base));
  const played = await driver.run(`
    const [path] = args;
    const video = document.createElement('video');
    video.muted = true;
    video.src = window.__NOLU_MEDIA_BASE__ + encodeURIComponent(path);
    document.body.append(video);
    const until = (test, ms) => new Promise((resolve) => {
      const end = Date.now() + ms;
      const poll = () => (test() ? resolve(true) : Date.now() > end ? resolve(false) : setTimeout(poll, 50));
      poll();
    });
    await video.play().catch(() => {});
    const advanced = await until(() => video.currentTime > 0.5, 15000);
    const seeked = new Promise((resolve) => { video.onseeked = () => resolve(true); setTimeout(() => resolve(false), 10000); });
    video.currentTime = 3.0;
    const landed = await seeked;
    const at = video.currentTime;
    const error = video.error && video.error.code;
    video.remove();
    return { advanced, landed, at, error, duration: video.duration };`, [clip]);
  const p = played.ok || {};
  check(p.advanced === true, 'a <video> plays through the media server (currentTime advances)', JSON.stringify(played));
  check(p.landed === true && Math.abs(p.at - 3.0) < 0.5, 'a seek lands', JSON.stringify(played));

  const large = makeLargeClip(world);
  const size = statSync(large).size;
  const seconds = Math.ceil(Number(process.env.NOLU_TEST_MEDIA_MB || 300) / 15);
  await driver.request('POST', driver.s('/timeouts'), { script: (seconds + 100) * 1000 });
  const before = treeRss(rootPid);
  // Plays a moment, then seeks through the whole file: every part is read from the server, and
  // a page holding the file (a blob of it) would grow by its size.
  const whole = await driver.run(`
    const [path] = args;
    const video = document.createElement('video');
    video.muted = true;
    video.src = window.__NOLU_MEDIA_BASE__ + encodeURIComponent(path);
    document.body.append(video);
    await video.play().catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const landed = [];
    for (const part of [0.25, 0.5, 0.75, 0.95]) {
      const seeked = new Promise((resolve) => { video.onseeked = () => resolve(true); setTimeout(() => resolve(false), 15000); });
      video.currentTime = video.duration * part;
      landed.push(await seeked);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    const result = { landed, at: video.currentTime, duration: video.duration, error: video.error && video.error.code };
    video.remove();
    return result;`, [large], (seconds + 120) * 1000);
  const after = treeRss(rootPid);
  const grownBytes = (after - before) * 1024;
  console.log(`info: played ${size} bytes; window memory ${before} kB -> ${after} kB`);
  check(whole.ok && whole.ok.landed.every(Boolean), 'seeks through the large clip land', JSON.stringify(whole));
  check(grownBytes < size, 'the window does not hold the played file in memory',
    `grew ${grownBytes} bytes for a ${size}-byte file`);
}

async function main() {
  if (!binary) throw new Error('--binary is required');
  const world = makeWorld();
  const trap = releaseProgram ? await startTrap() : null;
  const frontend = trap ? { NOLU_REMOTE_FRONTEND_URL: `http://127.0.0.1:${trap.server.address().port}/` } : {};
  const port = await freePort();
  const driverProcess = spawn(driverPath, [`--port=${port}`], {
    env: { ...process.env, ...world.env, ...frontend },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const watchdog = setTimeout(() => {
    console.log('FAILED: the window test did not finish in time');
    driverProcess.kill('SIGKILL');
    process.exit(1);
  }, WATCHDOG_MS);
  const driver = new Driver(port, binary);
  try {
    for (let i = 0; i < 50; i++) {
      if (await driver.request('GET', '/status').then(() => true, () => false)) break;
      await sleep(100);
    }
    await driver.newSession();
    await checkWindow(driver);
    // The page's local storage and caches: folders no other user may enter (WebKit's own
    // processes create the files inside them).
    for (const dir of [join(world.env.XDG_DATA_HOME, 'com.nolu', 'webview'), join(world.env.XDG_CACHE_HOME, 'com.nolu', 'webview')]) {
      const mode = statSync(dir).mode & 0o777;
      check(mode === 0o700, `the web view's folder ${dir} is 0700`, mode.toString(8));
    }
    if (media) {
      await waitForPage(driver);
      await checkMediaServer(driver, world, driverProcess.pid);
    } else if (!full) {
      await checkForwardedLaunch(driver, world);
      await checkChinese(driver);
    }
    if (trap) {
      // The setup step has run (the forwarded launch reached its listener): a development
      // build would have sent the window to the trap by now.
      const origin = await driver.execute('return location.origin;');
      check(origin === 'nolu-app://localhost' && trap.requests === 0,
        'the shipped program ignores the remote front-end variable', `origin ${origin}, ${trap.requests} requests`);
    }
    if (full) {
      await checkBridge(driver, world);
      await driver.endSession();
      await sleep(500);
      await driver.newSession();
      await waitForPage(driver);
      const kept = await driver.execute(`return localStorage.getItem('nolu-window-test');`);
      check(kept === 'kept 42', 'local storage survives a restart', String(kept));
    }
  } catch (e) {
    check(false, 'the run completes', e.stack || String(e));
  } finally {
    await endWindow(driver, driverProcess);
    if (trap) trap.server.close();
    clearTimeout(watchdog);
    removeHome(world);
  }
  process.exit(summary());
}

main();
