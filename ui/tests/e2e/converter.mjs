// The converter page in Chromium against the in-page stand-in of the shell. The media are
// made with the ffmpeg CLI and probed with ffprobe, and the stand-in answers the page's batch
// probe with those facts. Dropped files become entries whose targets follow from their
// streams; the format selector edits the arguments; single and bulk conversion submit
// "convert-*" requests with the route "converter", and task events move the entries.
//   node tests/e2e/converter.mjs [screenshot.png]
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from './harness.mjs';
import {
  callArgs,
  checkedPage,
  checker,
  makeWorkDir,
  removeDir,
  serveHarnessPage,
  watchdog as startWatchdog,
} from './page-harness.mjs';
import { checkOverlaysByKeyboard } from './keyboard.mjs';

const watchdog = startWatchdog(240_000, 'the page test');

const out = await makeWorkDir('converter');
const mediaDir = join(out, 'media');
execFileSync('mkdir', ['-p', mediaDir]);

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
const picture = (size) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=1`];
const tone = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=1'];
const media = {
  mp4: join(mediaDir, 'clip.mp4'),
  mp3: join(mediaDir, 'song.mp3'),
  silent: join(mediaDir, 'silent.mp4'),
  webm: join(mediaDir, 'clip.webm'),
  ogv: join(mediaDir, 'clip.ogv'),
  png: join(mediaDir, 'poster.png'),
  wav: join(mediaDir, 'voice.wav'),
  mov: join(mediaDir, 'small.mov'),
};
ffmpeg(
  ...picture('1280x720'),
  ...tone,
  '-c:v',
  'libx264',
  '-preset',
  'ultrafast',
  '-b:v',
  '2500k',
  '-minrate',
  '2500k',
  '-maxrate',
  '2500k',
  '-bufsize',
  '1250k',
  '-x264-params',
  'nal-hrd=cbr',
  '-pix_fmt',
  'yuv420p',
  '-c:a',
  'aac',
  '-ac',
  '2',
  '-ar',
  '44100',
  '-shortest',
  media.mp4,
);
ffmpeg(...tone, '-c:a', 'libmp3lame', '-b:a', '128k', media.mp3);
ffmpeg(...picture('320x240'), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-an', media.silent);
ffmpeg(...picture('160x90'), ...tone, '-c:v', 'libvpx', '-c:a', 'libvorbis', '-shortest', media.webm);
ffmpeg(...picture('160x90'), ...tone, '-c:v', 'libtheora', '-c:a', 'libvorbis', '-shortest', media.ogv);
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=1920x1080', '-frames:v', '1', media.png);
ffmpeg(...tone, '-c:a', 'pcm_s16le', media.wav);
ffmpeg(...picture('640x360'), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-an', media.mov);

// What the native batch probe answers for a file, from ffprobe's view of it.
function probeCard(path) {
  const json = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', path]).toString(),
  );
  const extension = path.split('.').pop();
  const number = (v) => (v === undefined || v === 'N/A' ? null : Number(v));
  const rate = (text) => {
    const [n, d] = (text ?? '0/0').split('/').map(Number);
    return d > 0 && n > 0 ? (n / d).toFixed(2) : null;
  };
  const streams = json.streams.map((s) => ({
    index: s.index,
    codec_type: s.codec_type,
    codec_name: s.codec_name,
    time_base: s.time_base,
    width: s.width ?? null,
    height: s.height ?? null,
    frame_rate: s.codec_type === 'video' ? rate(s.avg_frame_rate) : null,
    channels: s.channels ?? null,
    sample_rate: number(s.sample_rate),
    bit_rate: number(s.bit_rate),
  }));
  const kind = extension === 'png' ? 'image' : streams.some((s) => s.codec_type === 'video') ? 'video' : 'audio';
  return {
    probe: {
      kind,
      base: {
        path,
        extension,
        size: statSync(path).size,
        format_name: json.format.format_name,
        duration: number(json.format.duration),
      },
      details: { kind, details: { streams } },
    },
    thumbnail: { thumbnailPath: `/cache/thumbs/${path.split('/').pop()}.jpg`, dataUrl: null, width: 160, height: 90 },
  };
}
const cards = Object.fromEntries(Object.values(media).map((path) => [path, probeCard(path)]));
const clipVideo = cards[media.mp4].probe.details.details.streams.find((s) => s.codec_type === 'video');
const clipAudio = cards[media.mp4].probe.details.details.streams.find((s) => s.codec_type === 'audio');

const pageDir = join(out, 'page');
const { server, url } = await serveHarnessPage('converter.html', pageDir);

const tally = checker();
const check = tally.check;

function configureStandIn(probeCards) {
  window.__running = false;
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn
      .handle('plugin:path|resolve_directory', () => '/home/u/Downloads')
      .handle('plugin:fs|stat', ({ path }) => {
        if (!probeCards[path]) throw `failed to get metadata of path: ${path}`;
        return { isFile: true, isDirectory: false };
      })
      .handle('probe_media_card_batch', ({ paths }) => paths.map((p) => probeCards[p]))
      .handle('media_task_submit', () => null)
      .handle('media_task_has_running_by_type', () => window.__running)
      .handle('media_task_clear_by_type_with_stop', () => null)
      .handle('media_task_cancel_task', () => null);
  };
}

const browser = await launchChromium();
try {
  const page = await checkedPage(browser, check, { width: 1400, height: 900 }, configureStandIn, cards);
  await page.goto(`${url}?lng=en`);
  await page.waitForSelector('[data-testid="upload-panel"]');

  const calls = (cmd) => callArgs(page, cmd);
  const emit = (name, payload) =>
    page.evaluate(([n, p]) => window.__NOLU_STAND_IN_INSTANCE__.emit(n, p), [name, payload]);
  const entryOf = (path) =>
    page.evaluate((p) => window.__converterStore.getState().tasks.find((t) => t.args.input_path === p), path);
  const row = (path) => page.locator(`[data-testid="converter-row"][data-path="${path}"]`);
  const statusOf = (path) => row(path).locator('[data-testid="status-badge"]').getAttribute('data-status');
  const submitted = async (n) => (await calls('media_task_submit'))[n]?.tasks ?? [];
  const drop = (paths) => emit('nolu://drag-drop', { paths, position: { x: 10, y: 10 } });
  const openSelector = async (path) => {
    await row(path).locator('[data-testid="row-format"]').click();
    return page.locator('[data-testid="row-format-dialog"]');
  };
  const closeDialog = () => page.keyboard.press('Escape');
  const taskEvent = (taskId, taskType, change) => ({
    task_id: taskId,
    task_type: taskType,
    file_type: 'video',
    event_type: 'progress',
    progress: null,
    output_path: null,
    output_size: null,
    error_message: null,
    ...change,
  });

  await drop([media.mp4, media.mp3, media.silent, media.webm, media.ogv, media.png]);
  await row(media.png).locator('[data-testid="row-convert"]').waitFor();
  await row(media.ogv).locator('[data-testid="row-convert"]').waitFor();

  // The H.264/AAC MP4.
  const clip = await entryOf(media.mp4);
  const expectedBitrate = Math.max(1, Math.round(clipVideo.bit_rate / 1000));
  check(
    clip.taskType === 'convert-to-video' &&
      clip.args.format === 'mp4' &&
      clip.args.video_encoder === 'h264' &&
      clip.args.resolution === '1280x720' &&
      clip.args.frame_rate === '25.00' &&
      clip.args.video_bitrate === expectedBitrate,
    `an H.264 MP4 becomes a video entry with its size, rate and bit rate (${expectedBitrate} kbit/s)`,
    JSON.stringify(clip.args),
  );
  check(
    JSON.stringify(clip.args.audio_tracks) ===
      JSON.stringify([{ source_stream_index: clipAudio.index, codec: 'aac', bitrate: 128 }]),
    "its AAC stream becomes one default AAC track, keeping the source's rate and channels",
    JSON.stringify(clip.args.audio_tracks),
  );
  const clipCells = await row(media.mp4).locator('[data-testid="target-summary"] span').allTextContents();
  check(
    JSON.stringify(clipCells) === JSON.stringify(['MP4', 'H264', '1280x720', 'AAC 128 kbps']),
    'the card shows the target',
    JSON.stringify(clipCells),
  );
  const sourceCells = await row(media.mp4).locator('[data-testid="source-summary"] span').allTextContents();
  check(
    sourceCells[0] === 'MP4' && sourceCells[1] === 'H264' && sourceCells[2] === '1280x720',
    'the card shows the source',
    JSON.stringify(sourceCells),
  );

  // The MP3.
  const song = await entryOf(media.mp3);
  check(
    song.taskType === 'convert-to-audio' &&
      song.args.format === 'mp3' &&
      song.args.audio_tracks?.[0]?.codec === 'libmp3lame',
    'an MP3 becomes an audio entry with a LAME track',
    JSON.stringify(song.args),
  );

  // WebM and OGV load with their containers' own encoders.
  const web = await Promise.all([media.webm, media.ogv].map((p) => entryOf(p)));
  check(
    web.map((e) => `${e.args.format}:${e.args.video_encoder}:${e.args.resolution}`).join() ===
      'webm:libvpx:160x90,ogv:libtheora:160x90' &&
      (await page.locator('[data-testid="task-load-error"]').count()) === 0,
    'WebM and OGV load as VP8 and Theora entries',
    JSON.stringify(web.map((e) => e.args)),
  );

  // The MP3 switched to a video target.
  let dialog = await openSelector(media.mp3);
  await dialog.locator('[data-tab="video"]').click();
  await page.waitForFunction(
    (p) => window.__converterStore.getState().tasks.find((t) => t.args.input_path === p).args.format === 'mp4',
    media.mp3,
  );
  const songVideo = await entryOf(media.mp3);
  check(
    songVideo.taskType === 'convert-to-video' &&
      songVideo.args.resolution === '1920x1080' &&
      songVideo.args.frame_rate === '30' &&
      songVideo.args.video_bitrate === 1000 &&
      songVideo.args.video_encoder === 'h264' &&
      songVideo.args.audio_tracks[0].codec === 'aac',
    'an MP3 switched to video builds MP4 with 1920x1080, 30 fps and 1000 kbit/s',
    JSON.stringify(songVideo.args),
  );
  await closeDialog();

  // The silent video to an audio target.
  dialog = await openSelector(media.silent);
  await dialog.locator('[data-tab="audio"]').click();
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.silent}"][data-status="unsupported"]`);
  const silent = await entryOf(media.silent);
  check(
    silent.errorMessage === 'No audio stream found in source media.' &&
      silent.args.format === 'mp3' &&
      silent.taskType === 'convert-to-audio',
    'a silent video to audio is unsupported',
    JSON.stringify({ status: silent.status, error: silent.errorMessage, format: silent.args.format }),
  );
  await closeDialog();
  check(await row(media.silent).locator('[data-testid="row-convert"]').isDisabled(), 'its Convert button is disabled');
  const unsupportedText = await row(media.silent).locator('[data-testid="target-summary"]').textContent();
  check(
    unsupportedText === '不可转为音频，源文件没有音频流',
    'its target says the source has no audio stream',
    unsupportedText,
  );

  // The format selector edits the arguments: rate control, resolution, encoder, frame rate.
  dialog = await openSelector(media.mp4);
  await dialog.locator('[data-format="mkv"]').click();
  await dialog.waitFor({ state: 'detached' });
  dialog = await openSelector(media.mp4);
  await dialog.locator('input[type="radio"][value="cbr"]').check();
  await dialog.getByRole('combobox', { name: 'Resolution' }).selectOption('1920x1080');
  await dialog.getByRole('combobox', { name: 'Encoder' }).selectOption('h265');
  await dialog.getByRole('textbox', { name: 'Frame Rate' }).fill('24');
  await dialog.getByRole('combobox', { name: 'Color Space' }).selectOption('rec709');
  await closeDialog();
  const edited = await entryOf(media.mp4);
  check(
    edited.args.format === 'mkv' &&
      edited.args.rc_mode === 'cbr' &&
      edited.args.min_bitrate === expectedBitrate &&
      edited.args.max_bitrate === expectedBitrate &&
      edited.args.resolution === '1920x1080' &&
      edited.args.video_encoder === 'h265' &&
      edited.args.frame_rate === '24' &&
      edited.args.color_space === 'rec709',
    'the selector writes format, CBR bounds, resolution, encoder, frame rate and colour space',
    JSON.stringify(edited.args),
  );
  dialog = await openSelector(media.mp4);
  await dialog.locator('input[type="radio"][value="crf"]').check();
  await closeDialog();
  const crf = await entryOf(media.mp4);
  check(
    crf.args.rc_mode === 'crf' &&
      crf.args.crf === 28 &&
      crf.args.min_bitrate === undefined &&
      crf.args.max_bitrate === undefined,
    'CRF mode sends crf 28 as a number and drops the bounds',
    JSON.stringify(crf.args),
  );

  // The audio panel edits the first track.
  dialog = await openSelector(media.mp3);
  await dialog.locator('[data-tab="audio"]').click();
  await dialog.locator('[data-format="flac"]').click();
  await dialog.waitFor({ state: 'detached' });
  dialog = await openSelector(media.mp3);
  await dialog.getByRole('combobox', { name: 'Channels' }).selectOption('1');
  await dialog.getByRole('textbox', { name: 'Sample Rate' }).fill('22050');
  await closeDialog();
  const flac = await entryOf(media.mp3);
  check(
    flac.taskType === 'convert-to-audio' &&
      flac.args.format === 'flac' &&
      flac.args.audio_tracks[0].codec === 'flac' &&
      flac.args.audio_tracks[0].channels === 1 &&
      flac.args.audio_tracks[0].sample_rate === 22050,
    "the audio panel writes the first track's channels and sample rate",
    JSON.stringify(flac.args.audio_tracks),
  );

  const recents = await page.evaluate(() => JSON.parse(localStorage.getItem('format-selector-recents')));
  const entryRecents = recents?.state?.recentsByKey?.['converter-task-item']?.map((e) => e.id) ?? [];
  check(
    entryRecents[0] === 'flac' && entryRecents.includes('mkv') && new Set(entryRecents).size === entryRecents.length,
    "the entries' selector keeps its recent formats in local storage, newest first",
    JSON.stringify(recents),
  );

  // PNG to ICO.
  dialog = await openSelector(media.png);
  await dialog.locator('[data-format="ico"]').click();
  await dialog.waitFor({ state: 'detached' });
  const ico = await entryOf(media.png);
  check(
    ico.taskType === 'convert-to-image' &&
      ico.args.width === 256 &&
      ico.args.height === 256 &&
      ico.args.image_encoder === '',
    'ICO limits a 1920x1080 PNG to 256x256 with the empty encoder',
    JSON.stringify(ico.args),
  );

  // An edited title names the output; a single conversion submits that entry alone.
  await row(media.mp4).getByRole('button', { name: 'Edit output name' }).click();
  await page.fill('[data-testid="output-title-input"]', ' holiday cut ');
  await page.keyboard.press('Enter');
  await row(media.mp4).locator('[data-testid="row-convert"]').click();
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.mp4}"][data-status="queued"]`);
  const [clipRequest] = await submitted(0);
  check(
    clipRequest?.type === 'convert-to-video' &&
      clipRequest.args.output_path === '/home/u/Downloads/holiday cut.mkv' &&
      clipRequest.args.use_hardware_acceleration === false &&
      clipRequest.args.use_ultra_fast_speed === false,
    'an edited title becomes the output name: folder, title and format',
    JSON.stringify(clipRequest?.args),
  );
  check(
    clipRequest.args.task_id !== clip.id && /^[0-9a-f-]{36}$/.test(clipRequest.args.task_id),
    'a submission runs under a fresh task id',
  );
  await row(media.png).locator('[data-testid="row-convert"]').click();
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.png}"][data-status="queued"]`);
  const [icoRequest] = await submitted(1);
  check(
    icoRequest?.type === 'convert-to-image' &&
      Object.hasOwn(icoRequest.args, 'image_encoder') &&
      icoRequest.args.image_encoder === '' &&
      icoRequest.args.output_path === '/home/u/Downloads/poster.ico',
    'the ICO request sends image_encoder ""',
    JSON.stringify(icoRequest?.args),
  );
  await emit(
    'media_task_event',
    taskEvent(icoRequest.args.task_id, 'convert-to-image', { file_type: 'image', progress: 40 }),
  );
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.png}"][data-status="processing"]`);

  // Rows are removed with their own delete button.
  for (const path of [media.webm, media.ogv]) await row(path).getByRole('button', { name: 'Delete' }).click();
  await row(media.ogv).waitFor({ state: 'detached' });
  check((await page.locator('[data-testid="converter-row"]').count()) === 4, "a row's delete button removes it");

  // Bulk conversion: queued, processing and unsupported entries stay out.
  await drop([media.wav]);
  await row(media.wav).locator('[data-testid="row-convert"]').waitFor();
  await page.click('[data-testid="convert-all"]');
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.wav}"][data-status="queued"]`);
  const bulk = await submitted(2);
  const bulkInputs = bulk.map((t) => t.args.input_path).sort();
  check(
    JSON.stringify(bulkInputs) === JSON.stringify([media.mp3, media.wav].sort()),
    'Convert All submits only the idle entries',
    JSON.stringify(bulkInputs),
  );
  const submits = await calls('media_task_submit');
  check(
    submits.length === 3 && submits.every((s) => s.priority === 'normal'),
    'one submission per click, priority normal',
  );
  const ids = [clipRequest, icoRequest, ...bulk].map((t) => t.args.task_id);
  check(new Set(ids).size === ids.length, 'every request has its own task id');
  check(
    (await statusOf(media.silent)) === 'unsupported' && (await statusOf(media.png)) === 'processing',
    'the skipped entries keep their state',
  );

  // Events come back to the converter's entries.
  const flacRequest = bulk.find((t) => t.args.input_path === media.mp3);
  await emit(
    'media_task_event',
    taskEvent(flacRequest.args.task_id, 'convert-to-audio', {
      file_type: 'audio',
      event_type: 'complete',
      progress: 100,
    }),
  );
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.mp3}"][data-status="finished"]`);
  check(
    flacRequest.args.output_path === '/home/u/Downloads/song.flac',
    'the bulk request is named after the input',
    flacRequest.args.output_path,
  );

  // Cancelling a queued entry stops the task of its latest submission.
  check(
    (await row(media.mp4).locator('[data-testid="row-delete"]').getAttribute('title')) === 'Cancel',
    "a queued entry's delete button cancels",
  );
  await row(media.mp4).locator('[data-testid="row-delete"]').click();
  await page.waitForSelector(`[data-testid="converter-row"][data-path="${media.mp4}"][data-status="idle"]`);
  const cancels = await calls('media_task_cancel_task');
  check(
    JSON.stringify(cancels) === JSON.stringify([{ id: clipRequest.args.task_id }]),
    'cancel names the submitted task id',
    JSON.stringify(cancels),
  );

  // The footer's selector edits the page-wide configuration and keeps its own recents.
  await page.click('[data-testid="footer-format"]');
  await page.locator('[data-testid="footer-format-popover"] [data-tab="audio"]').click();
  await page.locator('[data-testid="footer-format-popover"] [data-format="wav"]').click();
  const footerText = await page.locator('[data-testid="footer-format"]').textContent();
  check(footerText === 'WAV', 'the footer button shows the chosen format', footerText);
  const config = await page.evaluate(() => window.__converterStore.getState().globalConfig);
  const footerRecents = await page.evaluate(
    () => JSON.parse(localStorage.getItem('format-selector-recents')).state.recentsByKey['converter-footer'],
  );
  check(
    config.taskType === 'convert-to-audio' && config.args.format === 'wav' && footerRecents?.[0]?.id === 'wav',
    'the footer edits the page-wide configuration',
    JSON.stringify({ config, footerRecents }),
  );

  // A video target in the footer sends no size nobody chose: a smaller file added later keeps its own.
  await page.click('[data-testid="footer-format"]');
  await page.locator('[data-testid="footer-format-popover"] [data-tab="video"]').click();
  await page.locator('[data-testid="footer-format-popover"] [data-format="mkv"]').click();
  await page.waitForTimeout(300);
  const mkvConfig = await page.evaluate(() => window.__converterStore.getState().globalConfig);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  const mkvText = await page.locator('[data-testid="footer-format"]').textContent();
  check(
    mkvText === 'MKV Auto' && !Object.hasOwn(mkvConfig.args, 'resolution'),
    'choosing MKV in the footer reports no resolution',
    JSON.stringify({ mkvText, args: mkvConfig.args }),
  );
  await drop([media.mov]);
  await row(media.mov).locator('[data-testid="row-convert"]').waitFor();
  const small = await entryOf(media.mov);
  check(
    small.args.resolution === '640x360' && small.args.format === 'mov',
    'a 640x360 MOV added afterwards keeps its own size and format',
    JSON.stringify(small.args),
  );
  await row(media.mov).getByRole('button', { name: 'Delete' }).click();
  await row(media.mov).waitFor({ state: 'detached' });

  // The selector's dialog, its popover and the preset dialogs inside it, from the keyboard.
  const mp4Format = `[data-testid="converter-row"][data-path="${media.mp4}"] [data-testid="row-format"]`;
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: "an entry's format selector", opener: mp4Format },
    { kind: 'dialog', name: "the footer's format selector", opener: '[data-testid="footer-format"]' },
    {
      kind: 'dialog',
      name: 'the device presets inside the format selector',
      opener: '[data-testid="row-format-dialog"] button:has-text("By Device")',
      prepare: () => row(media.mp4).locator('[data-testid="row-format"]').click(),
      after: closeDialog,
    },
    {
      kind: 'tabs',
      name: 'the format categories',
      tab: '[data-testid="row-format-dialog"] [role="tab"][aria-selected="true"]',
      activates: false,
      prepare: () => row(media.mp4).locator('[data-testid="row-format"]').click(),
    },
  ]);
  await closeDialog();
  await page.locator('[data-testid="row-format-dialog"]').waitFor({ state: 'detached' });

  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });

  // The search keeps the entries whose title holds the query, in any letter case.
  await page.fill('[data-testid="search"]', '  SON ');
  check(
    (
      await page.locator('[data-testid="converter-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.path))
    ).join() === media.mp3,
    'the search filters the list by title',
  );
  await page.fill('[data-testid="search"]', '');

  // Clearing while a task runs asks first; confirming stops everything and empties the list.
  await page.evaluate(() => (window.__running = true));
  await page.click('[data-testid="clear-tasks"]');
  await page.waitForSelector('[data-testid="clear-confirm"]');
  check(
    (await page.locator('[data-testid="converter-row"]').count()) === 5,
    'the list stays until the clearing is confirmed',
  );
  await page.click('[data-testid="clear-confirm-ok"]');
  await page.waitForSelector('[data-testid="upload-panel"]:visible');
  check((await page.locator('[data-testid="converter-row"]').count()) === 0, 'confirming empties the list');
  // While nothing runs, the list empties at once.
  await page.evaluate(() => (window.__running = false));
  await drop([media.wav]);
  await row(media.wav).locator('[data-testid="row-convert"]').waitFor();
  await page.click('[data-testid="clear-tasks"]');
  await page.waitForSelector('[data-testid="upload-panel"]:visible');
  check(
    (await page.locator('[data-testid="clear-confirm"]').count()) === 0,
    'clearing while nothing runs does not ask',
  );
  const clears = await calls('media_task_clear_by_type_with_stop');
  const running = await calls('media_task_has_running_by_type');
  const types = ['convert-to-video', 'convert-to-audio', 'convert-to-image', 'convert-to-animated-image'];
  const twice = [...types, ...types];
  check(
    JSON.stringify(clears) === JSON.stringify(twice.map((taskType) => ({ stopRunning: true, taskType }))) &&
      JSON.stringify(running) === JSON.stringify(twice.map((taskType) => ({ taskType }))),
    'clearing asks about the conversions only and stops only them',
    JSON.stringify({ clears, running }),
  );
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  watchdog();
  await removeDir(out);
}
process.exit(tally.finish());
