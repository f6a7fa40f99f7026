// The converter as a user with many files meets it, in the real window with the program's
// native side:
//   1. MKV chosen in the footer converts the listed video to MKV and leaves the listed photo
//      and song at their own formats (each output checked with ffprobe);
//   2. the page goes away during a batch (the window shows another document while the tasks
//      end) and comes back: every row shows how its task really ended;
//   3. 500 pictures are listed and converted with "Convert All": the page keeps only the rows
//      in view, every entry ends, and the program's log holds no update loop of the page.
//
//   node long_list_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { click, ffmpeg, navigate, option, runWindowTest, saveScreenshot, setOutputFolder, waitFor, waitForFile, waitForFrame, waitInPage } from './window_driver.mjs';
import { convertAll, keptEntries, listOnConverter, makePictures, renderedRows, waitAllEnded, waitForEntries } from './long_list.mjs';

const MANY = 500;

function makeMedia(folder) {
  const clip = (name, seconds) => {
    const path = join(folder, name);
    ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=25:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path]);
    return path;
  };
  const song = join(folder, 'song.mp3');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', '-c:a', 'libmp3lame', song]);
  const photo = join(folder, 'photo.png');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240', '-frames:v', '1', photo]);
  return {
    video: clip('holiday.mp4', 2),
    song,
    photo,
    batch: ['one.mp4', 'two.mp4', 'three.mp4', 'four.mp4'].map((name) => clip(name, 3)),
    pictures: makePictures(folder, MANY),
  };
}

/** What ffprobe says of a file: its container and its streams' types and codecs. */
function probe(path) {
  const text = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name:stream=codec_type,codec_name', '-of', 'json', path], { encoding: 'utf8' });
  const json = JSON.parse(text);
  return { format: json.format?.format_name ?? '', streams: (json.streams ?? []).map((s) => `${s.codec_type}:${s.codec_name}`) };
}

// The program's log lines so far (every file of its log folder in the test HOME).
function programLog(world) {
  const folder = join(world.env.XDG_DATA_HOME, 'com.nolu', 'logs');
  try {
    return readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8')).join('\n');
  } catch {
    return '';
  }
}

/** Marks the first element matching `selector` whose text is `text`, and clicks it as a user would. */
async function clickText(driver, selector, text) {
  const found = await driver.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1]);
    document.querySelectorAll('[data-window-target]').forEach((x) => x.removeAttribute('data-window-target'));
    if (e) e.setAttribute('data-window-target', 'hit');
    return !!e;`, [selector, text]);
  if (found) await click(driver, '[data-window-target="hit"]');
  return found;
}

async function clearList(win) {
  await click(win.driver, '[data-testid="clear-tasks"]');
  await waitInPage(win.driver, `return document.querySelector('[data-testid="converter-row"]') ? null : true;`, [], 20_000);
}

async function footerFormatOnlyWhereItFits({ win, world, context, check, outDir }) {
  const out = join(world.home, 'out-footer');
  check(await setOutputFolder(win, out), 'the output folder is set');
  check(await listOnConverter(win, [context.video, context.photo, context.song], 60_000), 'a video, a photo and a song are listed');
  await click(win.driver, '[data-testid="footer-format"]');
  await waitFor(win.driver, '[data-testid="footer-format-popover"]');
  await click(win.driver, '[data-testid="footer-format-popover"] [data-tab="video"]');
  check(await clickText(win.driver, '[data-testid="footer-format-popover"] button', 'MKV'), 'MKV is chosen in the footer');
  await win.driver.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  await click(win.driver, '[data-testid="convert-all"]');
  const video = join(out, 'holiday.mkv');
  const photo = join(out, 'photo.png');
  const song = join(out, 'song.mp3');
  for (const path of [video, photo, song]) check((await waitForFile(path)) !== null, `${path.split('/').pop()} is written`);
  const shown = { video: probe(video), photo: existsSync(photo) ? probe(photo) : null, song: existsSync(song) ? probe(song) : null };
  check(shown.video.format.includes('matroska') && shown.video.streams.some((s) => s.startsWith('video:')), 'the video becomes an MKV', JSON.stringify(shown.video));
  check(shown.photo && shown.photo.streams.join() === 'video:png' && !shown.photo.format.includes('matroska'), 'the photo stays a PNG picture', JSON.stringify(shown.photo));
  check(shown.song && shown.song.streams.every((s) => s.startsWith('audio:')) && shown.song.format === 'mp3', 'the song stays an MP3 sound', JSON.stringify(shown.song));
  check(!existsSync(join(out, 'photo.mkv')) && !existsSync(join(out, 'song.mkv')), 'neither the photo nor the song becomes a video');
  await saveScreenshot(win.driver, outDir, 'long-list-footer');
  check(await waitForEntries(win.driver, 3, "e.status === 'finished'", 60_000), 'the three rows finish');
  await clearList(win);
}

async function reloadDuringBatch({ win, world, context, check, outDir }) {
  const out = join(world.home, 'out-reload');
  check(await setOutputFolder(win, out), 'the output folder of the batch is set');
  check(await listOnConverter(win, context.batch, 60_000), 'the batch is listed');
  const app = await win.driver.request('GET', win.driver.s('/url'));
  await click(win.driver, '[data-testid="convert-all"]');
  check(await waitForEntries(win.driver, context.batch.length, "e.status !== 'idle'", 20_000), 'the batch is submitted');
  // The page goes away while the tasks run; no page hears their events.
  await win.driver.request('POST', win.driver.s('/url'), { url: 'about:blank' });
  const outputs = context.batch.map((path) => join(out, path.split('/').pop()));
  for (const path of outputs) check((await waitForFile(path, 120_000)) !== null, `${path.split('/').pop()} is written while the page is away`);
  await win.driver.request('POST', win.driver.s('/url'), { url: app });
  check(await waitForFrame(win.driver), 'the page comes back');
  await navigate(win.driver, '/converter', 'Converter');
  const ended = await waitForEntries(win.driver, context.batch.length, "e.status === 'finished'", 30_000);
  const rows = await win.driver.execute(`return [...document.querySelectorAll('[data-testid="converter-row"]')].map((r) => r.dataset.status);`);
  check(ended && rows.length === context.batch.length && rows.every((s) => s === 'finished'), 'every row of the batch shows it finished',
    JSON.stringify({ kept: await keptEntries(win.driver), rows }));
  await saveScreenshot(win.driver, outDir, 'long-list-reloaded');
  await clearList(win);
}

async function manyRows({ win, world, context, check, outDir }) {
  check(await listOnConverter(win, context.pictures), `${MANY} pictures are listed and probed`);
  const rendered = await renderedRows(win.driver);
  check(rendered > 0 && rendered <= 30, 'the page renders only the rows in view and a few around them', String(rendered));
  const out = join(world.home, 'out-many');
  check(await convertAll(win, out), 'the output folder of the 500 is set');
  const entries = await waitAllEnded(win.driver, MANY, 240_000);
  const finished = entries.filter((e) => e.status === 'finished').length;
  check(finished === MANY, `all ${MANY} conversions finish`, `${finished} finished`);
  await saveScreenshot(win.driver, outDir, 'long-list-500');
  const log = programLog(world);
  const loops = log.split('\n').filter((line) => /#185|Maximum update depth|Failed to update task store/.test(line));
  check(loops.length === 0, 'the log holds no update loop of the page', loops.slice(0, 3).join(' | '));
}

// `--only footer|reload|many` runs one part (while working on it); all three by default.
const only = option('only', '');
const parts = { footer: footerFormatOnlyWhereItFits, reload: reloadDuringBatch, many: manyRows };

runWindowTest({ label: 'long-list', watchdogMs: 560_000, prepare: async (world) => makeMedia(world.home) }, async (t) => {
  t.check(await waitForFrame(t.win.driver), 'the packed page loads with the real command table');
  t.check(await navigate(t.win.driver, '/converter', 'Converter'), 'the converter shows');
  for (const [name, part] of Object.entries(parts)) if (!only || only === name) await part(t);
});
