// The tool pages in the real window with the program's real native side, through the app host
// whose dialogs answer from a file:
//
//   node tools_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
//
// Converter: an MP4 becomes MKV, an MP3 becomes WAV and a PNG becomes ICO in the chosen output
// folder. Compressor: an MP3 is compressed into its output folder. Watermark: an MP4 gets the
// default text mark. Metadata editor: an MP3 is saved as a re-tagged copy. Every input is made
// here with the ffmpeg CLI and every output is checked with ffprobe.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { click, navigate, waitForFrame, pickFiles, runWindowTest, saveScreenshot, setOutputFolder, waitForFile, waitInPage, ffmpeg } from './window_driver.mjs';

function probe(file) {
  try {
    return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file], { timeout: 30_000 }));
  } catch {
    return null;
  }
}

// Two seconds each, pictures of 160x90.
function makeMedia(folder) {
  const mp4 = join(folder, 'clip.mp4');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', mp4]);
  const mp3 = join(folder, 'song.mp3');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', '-ar', '44100', '-c:a', 'libmp3lame', '-b:a', '192k',
    '-metadata', 'title=Old title', mp3]);
  const png = join(folder, 'still.png');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', png]);
  return { mp4, mp3, png };
}

const rowSelector = (testId, path) => `[data-testid="${testId}"][data-path="${path}"]`;

/** Waits until every row of `testId` on the page has status "finished"; their statuses. */
async function waitRowsFinished(driver, testId, count) {
  const done = await waitInPage(driver, `
    const rows = [...document.querySelectorAll('[data-testid="' + args[0] + '"]')];
    return rows.length === args[1] && rows.every((r) => r.dataset.status === 'finished') ? true : null;`, [testId, count], 90_000);
  const statuses = await driver.execute(
    `return [...document.querySelectorAll('[data-testid="' + arguments[0] + '"]')].map((r) => [r.dataset.path, r.dataset.status]);`, [testId]);
  return { done: done === true, statuses };
}

/** Chooses `format` under `tab` in the format dialog of the converter row for `path`. */
async function chooseRowFormat(driver, path, tab, format) {
  await waitInPage(driver, `const b = document.querySelector(args[0]); return b && !b.disabled ? true : null;`,
    [`${rowSelector('converter-row', path)} [data-testid="row-convert"]`]);
  await click(driver, `${rowSelector('converter-row', path)} [data-testid="row-format"]`);
  await click(driver, `[data-testid="row-format-dialog"] [data-tab="${tab}"]`);
  await click(driver, `[data-testid="row-format-dialog"] [data-format="${format}"]`);
  return waitInPage(driver, `return document.querySelector('[data-testid="row-format-dialog"]') ? null : true;`);
}

async function converter({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/converter', 'Converter'), 'the converter page shows');
  check(await setOutputFolder(win, out), 'the converter\'s output folder is chosen through the folder dialog');
  await pickFiles(win, [media.mp4, media.mp3, media.png]);
  const targets = [[media.mp4, 'video', 'mkv'], [media.mp3, 'audio', 'wav'], [media.png, 'image', 'ico']];
  for (const [path, tab, format] of targets)
    check((await chooseRowFormat(win.driver, path, tab, format)) === true, `the entry of ${path} is set to ${format}`);
  await click(win.driver, '[data-testid="convert-all"]');
  const outputs = { mkv: join(out, 'clip.mkv'), wav: join(out, 'song.wav'), ico: join(out, 'still.ico') };
  for (const file of Object.values(outputs)) check((await waitForFile(file)) !== null, `${file} is written`);
  const rows = await waitRowsFinished(win.driver, 'converter-row', 3);
  check(rows.done, 'every converter entry appears finished', JSON.stringify(rows.statuses));
  const mkv = probe(outputs.mkv);
  check(mkv?.format?.format_name?.includes('matroska') && mkv.streams.some((s) => s.codec_type === 'video'),
    'the MKV is a Matroska file with a video stream', JSON.stringify(mkv?.format?.format_name));
  const wav = probe(outputs.wav);
  check(wav?.format?.format_name === 'wav' && wav.streams[0]?.codec_name?.startsWith('pcm_'), 'the WAV holds PCM audio',
    JSON.stringify(wav?.streams?.[0]?.codec_name));
  const ico = readFileSync(outputs.ico);
  check(ico.readUInt32LE(0) === 0x00010000, 'the ICO file starts with an icon header', ico.subarray(0, 4).toString('hex'));
  await saveScreenshot(win.driver, outDir, 'tools-converter');
}

async function compressor({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/compressor', 'Compressor'), 'the compressor page shows');
  check(await setOutputFolder(win, out), 'the compressor\'s output folder is chosen through the folder dialog');
  await pickFiles(win, [media.mp3]);
  await waitInPage(win.driver, `const b = document.querySelector(args[0]); return b && !b.disabled ? true : null;`,
    [`${rowSelector('compressor-row', media.mp3)} [data-testid="row-start"]`]);
  await click(win.driver, '[data-testid="start-all"]');
  const output = join(out, 'song.mp3');
  check((await waitForFile(output)) !== null, `the compressed MP3 is written as ${output}`);
  const rows = await waitRowsFinished(win.driver, 'compressor-row', 1);
  check(rows.done, 'the compressor entry appears finished', JSON.stringify(rows.statuses));
  const source = probe(media.mp3);
  const compressed = probe(output);
  check(compressed?.streams?.[0]?.codec_name === 'mp3' && Number(compressed.format.bit_rate) < Number(source.format.bit_rate),
    'the copy is MP3 at a lower bit rate than its source', `${compressed?.format?.bit_rate} < ${source?.format?.bit_rate}`);
  await saveScreenshot(win.driver, outDir, 'tools-compressor');
}

// The watermark page has no folder picker of its own: its output goes to the folder the
// other tools chose last.
async function watermark({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/watermark', 'Watermark'), 'the watermark page shows');
  await pickFiles(win, [media.mp4]);
  check((await waitInPage(win.driver, `const img = document.querySelector('[data-testid="watermark-preview"] img');
    return img && img.naturalWidth > 0 ? true : null;`)) === true, 'the preview shows the file\'s first frame');
  await click(win.driver, '[data-testid="start-task"]');
  const output = join(out, 'clip_watermarked.mp4');
  check((await waitForFile(output, 90_000)) !== null, `the watermarked MP4 is written as ${output}`);
  const marked = probe(output);
  check(marked?.streams?.some((s) => s.codec_type === 'video' && s.width === 160 && s.height === 90),
    'the watermarked copy keeps the 160x90 picture', JSON.stringify(marked?.streams?.map((s) => s.codec_type)));
  await saveScreenshot(win.driver, outDir, 'tools-watermark');
}

async function metadata({ win, check, outDir }, media, out) {
  check(await navigate(win.driver, '/metadata', 'Metadata'), 'the metadata editor shows');
  await pickFiles(win, [media.mp3]);
  const loaded = await waitInPage(win.driver, `const i = document.querySelector('input[name="title"]'); return i && i.value ? i.value : null;`);
  check(loaded === 'Old title', 'the editor loads the file\'s title', String(loaded));
  const field = await win.driver.request('POST', win.driver.s('/element'), { using: 'css selector', value: 'input[name="title"]' });
  const id = Object.values(field)[0];
  await win.driver.request('POST', win.driver.s(`/element/${id}/clear`), {});
  await win.driver.request('POST', win.driver.s(`/element/${id}/value`), { text: 'New title' });
  mkdirSync(out, { recursive: true });
  const copy = join(out, 'song-tagged.mp3');
  win.answer({ save: copy });
  await click(win.driver, '[data-testid="save-as-copy"]');
  check((await waitForFile(copy)) !== null, `the re-tagged copy is written as ${copy}`);
  const alert = await waitInPage(win.driver, `const a = document.querySelector('[data-testid="metadata-alert-text"]'); return a ? a.textContent : null;`);
  check(alert?.includes(copy), 'the editor announces the saved copy', String(alert));
  check(probe(copy)?.format?.tags?.title === 'New title', 'the copy carries the new title', JSON.stringify(probe(copy)?.format?.tags));
  check(probe(media.mp3)?.format?.tags?.title === 'Old title', 'the input keeps its old title');
  await saveScreenshot(win.driver, outDir, 'tools-metadata');
}

runWindowTest({ label: 'tools', watchdogMs: 280_000, prepare: async (world) => ({ media: makeMedia(world.home) }) }, async (t) => {
  t.check(await waitForFrame(t.win.driver), 'the packed page loads with the real command table');
  const media = t.context.media;
  const out = (name) => join(t.world.home, 'out', name);
  await converter(t, media, out('converted'));
  await compressor(t, media, out('compressed'));
  await watermark(t, media, out('compressed'));
  await metadata(t, media, out('tagged'));
});
