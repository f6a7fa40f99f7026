// The pages in the real window with the program's real native side (its command table,
// queue and FFmpeg jobs), through the app host whose dialogs answer from a file:
//
//   node pages_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
//
// On "/denoise" a noisy WAV, an H.264/AAC MP4 and an MKV (made here with the ffmpeg CLI) are
// picked, its settings dialog is opened and closed by keyboard alone, the files are started
// and denoised into the chosen output folder, and their rows end finished.
// "/tasks" lists the finished WAV. On "/my/files" the MP4's preview plays straight from the
// loopback media server and the MKV's through the live stream (Media Source Extensions).
import { join } from 'node:path';
import {
  click,
  KEY,
  pressKeys,
  navigate,
  pickFiles,
  runWindowTest,
  saveScreenshot,
  setOutputFolder,
  waitFor,
  waitForFile,
  waitForFrame,
  waitInPage,
  ffmpeg,
} from './window_driver.mjs';

// Three seconds each, pictures of 160x90.
function makeMedia(folder) {
  const wav = join(folder, 'speech.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-f', 'lavfi', '-i', 'anoisesrc=d=3:c=white:a=0.2',
    '-filter_complex', 'amix=inputs=2:duration=shortest', '-ar', '44100', wav]);
  const av = (file, extra) => ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=3', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', ...extra, file]);
  const mp4 = join(folder, 'direct.mp4');
  av(mp4, ['-movflags', '+faststart']);
  const mkv = join(folder, 'stream.mkv');
  av(mkv, []);
  return { wav, mp4, mkv };
}

// The page-wide settings dialog by keyboard alone: Enter on its button opens it with the
// focus inside, Tab stays inside, Escape closes it and the focus is back on the button.
async function settingsByKeyboard(win, check) {
  const opener = '[data-testid="global-settings"]';
  await win.driver.execute('document.querySelector(arguments[0]).focus();', [opener]);
  await pressKeys(win.driver, KEY.enter);
  const inside = `const dialog = document.querySelector('[role="dialog"]');
    return dialog && dialog.contains(document.activeElement) ? document.activeElement.outerHTML.slice(0, 60) : null;`;
  const focused = await waitInPage(win.driver, inside, [], 5000);
  check(focused !== null, 'Enter on the settings button opens the dialog with the focus inside', String(focused));
  const stops = new Set();
  let stayed = true;
  for (let i = 0; i < 14; i += 1) {
    await pressKeys(win.driver, KEY.tab);
    const now = await win.driver.execute(inside.replace('.slice(0, 60)', ''));
    stayed &&= now !== null;
    stops.add(now);
  }
  check(stayed && stops.size >= 11, 'Tab goes round the dialog\'s switches, fields and buttons without leaving it', `${stops.size} stops`);
  await pressKeys(win.driver, KEY.escape);
  const back = await waitInPage(win.driver,
    `return !document.querySelector('[role="dialog"]') && document.activeElement === document.querySelector(args[0]) ? true : null;`, [opener], 5000);
  check(back === true, 'Escape closes it and the focus is back on its button');
}

async function denoise({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/denoise', 'Denoise'), 'the noise reduction page shows');
  check(await setOutputFolder(win, out), 'the output folder is chosen through the folder dialog');
  await pickFiles(win, [media.wav, media.mp4, media.mkv]);
  const rows = await waitInPage(win.driver, `
    const rows = [...document.querySelectorAll('[data-testid="denoise-row"]')];
    return rows.length === 3 ? rows.map((r) => r.dataset.path) : null;`);
  check(Array.isArray(rows) && [media.wav, media.mp4, media.mkv].every((p) => rows.includes(p)),
    'the picked files become rows', JSON.stringify(rows));
  await settingsByKeyboard(win, check);
  await click(win.driver, '[data-testid="start-all"]');
  const outputs = { wav: join(out, 'speech.wav'), mp4: join(out, 'direct.mp4'), mkv: join(out, 'stream.mkv') };
  for (const [kind, file] of Object.entries(outputs)) {
    const size = await waitForFile(file);
    check(size !== null, `the denoised ${kind} is written into the output folder`, file);
  }
  const finished = await waitInPage(win.driver, `
    const rows = [...document.querySelectorAll('[data-testid="denoise-row"]')];
    return rows.length === 3 && rows.every((r) => r.dataset.status === 'finished') ? true : null;`);
  const statuses = await win.driver.execute(
    `return [...document.querySelectorAll('[data-testid="denoise-row"]')].map((r) => [r.dataset.path, r.dataset.status]);`);
  check(finished === true, 'every row appears finished', JSON.stringify(statuses));
  await saveScreenshot(win.driver, outDir, 'pages-denoise');
  return outputs;
}

async function tasks({ win, check, outDir }, outputs) {
  check(await navigate(win.driver, '/tasks', 'Tasks'), 'the Tasks page shows');
  const row = await waitInPage(win.driver, `
    const row = [...document.querySelectorAll('[data-testid="task-row"]')].find((r) => r.textContent.includes('speech'));
    const status = row && row.querySelector('[data-status]');
    return row && status && status.dataset.status === 'finished' ? { text: row.textContent, status: status.dataset.status } : null;`);
  const rows = await win.driver.execute(`return [...document.querySelectorAll('[data-testid="task-row"]')].map((r) => r.textContent);`);
  check(row !== null, `the Tasks page lists the finished denoise of ${outputs.wav}`, JSON.stringify(rows));
  await saveScreenshot(win.driver, outDir, 'pages-tasks');
}

// Opens the preview of the My Files card whose title holds `name`, plays it and answers what
// the dialog's <video> did.
async function preview(win, name) {
  const marked = await waitInPage(win.driver, `
    const tile = [...document.querySelectorAll('[data-testid="file-card"] [data-testid="media-thumbnail"]')]
      .find((t) => (t.getAttribute('title') || '').includes(args[0]));
    if (!tile) return null;
    document.querySelectorAll('[data-window-target]').forEach((e) => e.removeAttribute('data-window-target'));
    tile.setAttribute('data-window-target', '1');
    return true;`, [name]);
  if (!marked) return { error: `no card for ${name}` };
  await click(win.driver, '[data-window-target]');
  const played = await win.driver.run(`
    const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 100)); return test(); };
    const video = () => document.querySelector('[data-testid="preview-dialog"] video');
    await until(() => video() && video().readyState >= 1, 15000);
    const v = video();
    if (!v) return { error: 'no video in the preview dialog' };
    v.muted = true;
    await v.play().catch(() => {});
    const advanced = await until(() => v.currentTime > 0.5, 15000);
    const shown = document.querySelector('[data-testid="video-error"]');
    const result = { advanced, src: v.currentSrc, time: v.currentTime, error: shown ? shown.textContent : '',
                     mediaBase: window.__NOLU_MEDIA_BASE__ || '' };
    document.querySelector('[data-testid="preview-dialog"]').click();
    return result;`, [], 45_000);
  return played.ok ?? { error: played.err };
}

async function previews({ win, check, outDir }, outputs) {
  check(await navigate(win.driver, '/my/files', 'MyFiles'), 'the My Files page shows');
  await waitFor(win.driver, '[data-testid="file-card"]');
  const direct = await preview(win, 'direct');
  check(direct.advanced === true && direct.mediaBase !== '' && direct.src.startsWith(direct.mediaBase) && direct.src.includes('direct.mp4'),
    'the MP4 previews straight from the loopback media server and plays', JSON.stringify(direct));
  await saveScreenshot(win.driver, outDir, 'pages-preview-mp4');
  const stream = await preview(win, 'stream');
  check(stream.advanced === true && stream.src.startsWith('blob:') && stream.error === '',
    'the MKV previews through the live stream and plays', JSON.stringify(stream));
  console.log(`info: previewed ${outputs.mp4} and ${outputs.mkv}`);
}

runWindowTest({ label: 'pages', prepare: async (world) => ({ media: makeMedia(world.home) }) }, async (t) => {
  t.check(await waitForFrame(t.win.driver), 'the packed page loads with the real command table');
  const outputs = await denoise(t, t.context.media, join(t.world.home, 'denoised'));
  await tasks(t, outputs);
  await previews(t, outputs);
});
