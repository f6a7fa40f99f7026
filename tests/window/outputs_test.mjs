// The user's own results in the real window, across a restart, through the app host whose
// dialogs answer from a file:
//
//   node outputs_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
//
// On "/converter" a WebM, a ".jpeg" photo, an MP4 and a PNG (made here with the ffmpeg CLI) are
// added through the native file dialog of "Add Files" and converted into a chosen folder; every
// one loads (none fails with its file named). Then the program is started again in the same
// home, so the folder picked before is no longer granted: "/my/files" still previews the MP4
// (playing through the loopback media server) and the PNG (in the image viewer).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  checker,
  click,
  makeHome,
  navigate,
  option,
  removeHome,
  saveScreenshot,
  setOutputFolder,
  startWindow,
  waitFor,
  waitForFile,
  waitForFrame,
  waitInPage,
  ffmpeg,
} from './window_driver.mjs';

// One or two seconds each, pictures of 160x90 (the PNG 320x180).
function makeMedia(folder) {
  mkdirSync(folder, { recursive: true });
  const picture = ['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=1'];
  const tone = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=1'];
  const webm = join(folder, 'web.webm');
  ffmpeg([...picture, ...tone, '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest', webm]);
  const mp4 = join(folder, 'clip.mp4');
  ffmpeg([...picture, ...tone, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', mp4]);
  const jpeg = join(folder, 'photo.jpeg');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=200x120', '-frames:v', '1', jpeg]);
  const png = join(folder, 'still.png');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', png]);
  return { webm, jpeg, mp4, png };
}

const rowSelector = (path) => `[data-testid="converter-row"][data-path="${path}"]`;

async function convert({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/converter', 'Converter'), 'the converter page shows');
  check(await setOutputFolder(win, out), 'the output folder is chosen through the folder dialog');
  const picked = [media.webm, media.jpeg, media.mp4, media.png];
  win.answer({ open: picked });
  await click(win.driver, '[data-testid="add-files"]');
  // Every entry loads: its convert button becomes usable, and no row reports a failed load.
  const loaded = await waitInPage(win.driver, `
    const ready = args[0].every((p) => {
      const b = document.querySelector('[data-testid="converter-row"][data-path="' + p + '"] [data-testid="row-convert"]');
      return b && !b.disabled;
    });
    return ready ? true : null;`, [picked], 60_000);
  const failures = await win.driver.execute(
    `return [...document.querySelectorAll('[data-testid="task-load-error"]')].map((r) => r.textContent);`);
  check(loaded === true && failures.length === 0, 'the WebM, the .jpeg, the MP4 and the PNG added through the native dialog all load',
    JSON.stringify(failures));
  const formats = await win.driver.execute(`return arguments[0].map((p) => {
      const row = document.querySelector('[data-testid="converter-row"][data-path="' + p + '"]');
      const cells = row && row.querySelector('[data-testid="target-summary"]');
      return cells ? cells.firstElementChild.textContent : null;
    });`, [picked]);
  check(JSON.stringify(formats) === JSON.stringify(['WEBM', 'JPG', 'MP4', 'PNG']), 'each entry keeps its own format (.jpeg as JPG)',
    JSON.stringify(formats));
  await saveScreenshot(win.driver, outDir, 'outputs-converter');
  await click(win.driver, '[data-testid="convert-all"]');
  const outputs = { webm: join(out, 'web.webm'), jpg: join(out, 'photo.jpg'), mp4: join(out, 'clip.mp4'), png: join(out, 'still.png') };
  for (const file of Object.values(outputs)) check((await waitForFile(file, 90_000)) !== null, `${file} is written`);
  const finished = await waitInPage(win.driver, `
    const rows = [...document.querySelectorAll('[data-testid="converter-row"]')];
    return rows.length === 4 && rows.every((r) => r.dataset.status === 'finished') ? true : null;`, [], 90_000);
  check(finished === true, 'every entry appears finished');
  return outputs;
}

// Marks the My Files card whose thumbnail title holds `name` and opens its preview.
async function openCard(win, name) {
  const marked = await waitInPage(win.driver, `
    const tile = [...document.querySelectorAll('[data-testid="file-card"] [data-testid="media-thumbnail"]')]
      .find((t) => (t.getAttribute('title') || '').includes(args[0]));
    if (!tile) return null;
    document.querySelectorAll('[data-window-target]').forEach((e) => e.removeAttribute('data-window-target'));
    tile.setAttribute('data-window-target', '1');
    return true;`, [name]);
  if (!marked) return false;
  await click(win.driver, '[data-window-target]');
  return true;
}

async function previewVideo(win, name) {
  if (!(await openCard(win, name))) return { error: `no card for ${name}` };
  // A click that lands while the list renders again can miss its card: open it once more
  // when no preview dialog came up (a dialog that is there is never clicked through).
  const dialog = `return document.querySelector('[data-testid="preview-dialog"]') ? true : null;`;
  if (!(await waitInPage(win.driver, dialog, [], 8000))) await openCard(win, name);
  const played = await win.driver.run(`
    const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 100)); return test(); };
    const video = () => document.querySelector('[data-testid="preview-dialog"] video');
    await until(() => video() && video().readyState >= 1, 45000);
    const v = video();
    if (!v) return { error: 'no video in the preview dialog' };
    v.muted = true;
    await v.play().catch(() => {});
    const advanced = await until(() => v.currentTime > 0.3, 15000);
    const result = { advanced, src: v.currentSrc, time: v.currentTime, width: v.videoWidth, mediaBase: window.__NOLU_MEDIA_BASE__ || '' };
    document.querySelector('[data-testid="preview-dialog"]').click();
    return result;`, [], 75_000);
  return played.ok ?? { error: played.err };
}

async function previewImage(win, name) {
  if (!(await openCard(win, name))) return { error: `no card for ${name}` };
  const shown = await waitInPage(win.driver, `
    const img = document.querySelector('[data-testid="preview-dialog"] img');
    return img && img.complete && img.naturalWidth > 0 ? { src: img.currentSrc, width: img.naturalWidth, height: img.naturalHeight } : null;`,
  [], 15_000);
  await win.driver.execute(`const d = document.querySelector('[data-testid="preview-dialog"]'); if (d) d.click();`);
  return shown ?? { error: 'the image never loaded' };
}

async function previewsAfterRestart({ win, check, outDir }, outputs) {
  check(await navigate(win.driver, '/my/files', 'MyFiles'), 'after the restart the My Files page shows');
  await waitFor(win.driver, '[data-testid="file-card"]');
  const video = await previewVideo(win, 'clip');
  check(video.advanced === true && video.width === 160 && video.src.includes('clip.mp4'),
    'the MP4 output previews and plays after the restart', JSON.stringify(video));
  await saveScreenshot(win.driver, outDir, 'outputs-myfiles');
  const image = await previewImage(win, 'still');
  check(image.width === 320 && image.height === 180 && !String(image.src).includes('img_404'),
    'the PNG output shows in the image viewer after the restart', JSON.stringify(image));
  console.log(`info: previewed ${outputs.mp4} and ${outputs.png}`);
}

const { check, summary } = checker();
const binary = option('binary');
if (!binary) throw new Error('--binary is required');
const driverPath = option('driver', '/usr/bin/WebKitWebDriver');
const outDir = option('out', '/tmp');
const world = makeHome('outputs');
let win;
const watchdog = setTimeout(() => {
  console.log('FAILED: the outputs test did not finish in time');
  if (win) win.driverProcess.kill('SIGKILL');
  process.exit(1);
}, 290_000);
try {
  const media = makeMedia(join(world.home, 'in'));
  win = await startWindow({ driverPath, binary, world });
  check(await waitForFrame(win.driver), 'the packed page loads with the real command table');
  const outputs = await convert({ win, check, outDir }, media, join(world.home, 'results'));
  await win.stop();
  win = undefined;
  win = await startWindow({ driverPath, binary, world });
  check(await waitForFrame(win.driver), 'the restarted program loads the page again');
  await previewsAfterRestart({ win, check, outDir }, outputs);
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  if (win) await win.stop();
  clearTimeout(watchdog);
  removeHome(world);
}
process.exit(summary());
