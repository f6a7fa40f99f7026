// The compressor page in Chromium against the in-page stand-in of the shell, with a video,
// an MP3 and a PNG made by the ffmpeg CLI and probed by ffprobe: the dropped files become
// entries planned from the page ratio, the footer slider re-plans every entry, an audio
// entry's dialog changes its format, Start submits one compress request per entry and task
// events move the entries through their statuses.
//   node tests/e2e/compressor.mjs [screenshot.png]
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

const watchdog = startWatchdog(150_000, 'the page test');
const tally = checker();
const check = tally.check;

const out = await makeWorkDir('compressor');
const mediaDir = join(out, 'media');
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
execFileSync('mkdir', ['-p', mediaDir]);
const files = {
  video: join(mediaDir, 'clip.mp4'),
  audio: join(mediaDir, 'song.mp3'),
  image: join(mediaDir, 'still.png'),
};
// Noise keeps the encoder near its rate, so the planned bit rates stay above the encoder floor.
ffmpeg(
  '-f',
  'lavfi',
  '-i',
  'testsrc=size=320x180:rate=25:duration=2,noise=alls=60:allf=t',
  '-f',
  'lavfi',
  '-i',
  'sine=frequency=440:duration=2',
  '-c:v',
  'libx264',
  '-b:v',
  '2000k',
  '-maxrate',
  '2000k',
  '-bufsize',
  '1000k',
  '-pix_fmt',
  'yuv420p',
  '-c:a',
  'aac',
  '-b:a',
  '128k',
  '-ar',
  '44100',
  '-ac',
  '2',
  '-shortest',
  files.video,
);
ffmpeg(
  '-f',
  'lavfi',
  '-i',
  'sine=frequency=440:duration=2',
  '-c:a',
  'libmp3lame',
  '-b:a',
  '320k',
  '-ar',
  '44100',
  '-ac',
  '2',
  files.audio,
);
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1', files.image);

// The probe record the native side answers, from what ffprobe reads of the file.
const number = (value) => (value === undefined || value === null || value === '' ? null : Number(value));
function probeRecord(path) {
  const probed = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', path]),
  );
  const streams = probed.streams.map((s) => ({
    index: s.index,
    codec_type: s.codec_type,
    codec_name: s.codec_name,
    pix_fmt: s.pix_fmt ?? null,
    width: s.width ?? null,
    height: s.height ?? null,
    frame_rate: s.codec_type === 'audio' ? null : s.r_frame_rate,
    channels: s.channels ?? null,
    sample_rate: number(s.sample_rate),
    bit_rate: number(s.bit_rate),
    bits_per_sample: s.bits_per_sample ?? null,
    tags: s.tags ?? {},
  }));
  const kind = path.endsWith('.png') ? 'image' : streams.some((s) => s.codec_type === 'video') ? 'video' : 'audio';
  return {
    kind,
    base: {
      path,
      extension: path.split('.').pop(),
      size: statSync(path).size,
      format_name: probed.format.format_name,
      duration: number(probed.format.duration),
      tags: probed.format.tags ?? {},
    },
    details: { kind, details: { streams } },
  };
}
const probes = Object.fromEntries(Object.values(files).map((path) => [path, probeRecord(path)]));
const streamOf = (path, type) => probes[path].details.details.streams.find((s) => s.codec_type === type);
const videoKbits = Math.round(streamOf(files.video, 'video').bit_rate / 1000);
const trackKbits = Math.round(streamOf(files.video, 'audio').bit_rate / 1000);
// The video plan for 25 frames per second: the bit rate factor, then the frame rate share.
const videoBitrate = (ratio, frameRate) => {
  const base = Math.max(256, Math.round(videoKbits * (0.15 + 0.0085 * ratio)));
  return Math.min(50000, Math.max(256, Math.round((base * frameRate) / 30)));
};

const { server, url } = await serveHarnessPage('compressor.html', join(out, 'page'));

function configureStandIn([probeByPath]) {
  window.__running = false;
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn
      .handle('plugin:path|resolve_directory', () => '/home/u/Downloads')
      .handle('plugin:fs|stat', ({ path }) => {
        if (!probeByPath[path]) throw `failed to get metadata of path: ${path}`;
        return { isFile: true, isDirectory: false };
      })
      .handle('probe_media_card_batch', ({ paths }) =>
        paths.map((path) => ({ probe: probeByPath[path], thumbnail: null })),
      )
      .handle('generate_media_thumbnail', () => null)
      .handle('media_task_submit', () => null)
      .handle('media_task_has_running_by_type', () => window.__running)
      .handle('media_task_clear_by_type_with_stop', () => null)
      .handle('media_task_cancel_task', () => null);
  };
}

const browser = await launchChromium();
try {
  const page = await checkedPage(browser, check, { width: 1400, height: 800 }, configureStandIn, [probes]);
  await page.goto(`${url}?lng=en`);
  await page.waitForSelector('[data-testid="upload-panel"]');

  const calls = (cmd) => callArgs(page, cmd);
  const emit = (name, payload) =>
    page.evaluate(([n, p]) => window.__NOLU_STAND_IN_INSTANCE__.emit(n, p), [name, payload]);
  const row = (path) => page.locator(`[data-testid="compressor-row"][data-path="${path}"]`);
  const facts = async (path, which) =>
    row(path)
      .locator(`[data-testid="${which}-facts"] > span`)
      .evaluateAll((cells) => cells.map((c) => c.textContent));
  const statusOf = (path) => row(path).locator('[data-testid="status-badge"]').getAttribute('data-status');
  const setRange = (locator, value) =>
    locator.evaluate((input, v) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, String(v));
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
  const taskEvent = (taskId, change) => ({
    task_id: taskId,
    task_type: 'compress-video',
    file_type: 'video',
    event_type: 'progress',
    progress: null,
    output_path: null,
    output_size: null,
    error_message: null,
    ...change,
  });

  // Dropping the three files: one entry each, planned from the page ratio 50.
  await emit('nolu://drag-drop', {
    paths: [files.video, files.audio, files.image, join(mediaDir, 'notes.txt')],
    position: { x: 10, y: 10 },
  });
  await row(files.image).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-skeleton"]').length === 0);
  const kinds = await page
    .locator('[data-testid="compressor-row"]')
    .evaluateAll((rows) => rows.map((r) => r.dataset.kind));
  check(
    JSON.stringify(kinds) === '["video","audio","image"]',
    'the dropped video, audio file and image become entries',
    JSON.stringify(kinds),
  );
  const batches = await calls('probe_media_card_batch');
  check(
    batches.length === 1 && batches[0].paths.length === 3,
    'the entries are probed in one batch',
    JSON.stringify(batches.map((b) => b.paths)),
  );
  check((await page.locator('[data-testid="footer-ratio"]').inputValue()) === '50', 'the footer starts at 50');

  let seen = await facts(files.video, 'source');
  check(
    JSON.stringify(seen) ===
      JSON.stringify([
        'mp4',
        `${(probes[files.video].base.size / 1024).toFixed(2)} KB`,
        '320*180',
        `${videoKbits}kbps`,
      ]),
    'the video source shows its size with two decimals, resolution and bit rate',
    JSON.stringify(seen),
  );
  seen = await facts(files.audio, 'source');
  check(
    seen[0] === 'MP3' && /^\d+ KB$/.test(seen[1]) && seen[2] === '44100Hz' && seen[3] === '320kbps',
    'the audio source shows its size without decimals, sample rate and bit rate',
    JSON.stringify(seen),
  );
  seen = await facts(files.image, 'source');
  check(
    seen[0] === 'png' && /^\d+ KB$/.test(seen[1]) && seen[2] === '320x180' && seen[3] === '25/1',
    'the image source shows its size and picture',
    JSON.stringify(seen),
  );
  seen = await facts(files.video, 'target');
  check(
    seen[0] === 'mp4' && seen[1].startsWith('~') && seen[2] === '320x180' && seen[3] === `${videoBitrate(50, 19)}kbps`,
    'the video plan: its container, an approximate size, its resolution and the planned bit rate',
    JSON.stringify(seen),
  );
  seen = await facts(files.audio, 'target');
  check(
    seen[0] === 'MP3' && seen[2] === '32000Hz' && seen[3] === '192kbps',
    'the MP3 plan: 192 kbit/s at 32000 Hz, a rate the encoder takes',
    JSON.stringify(seen),
  );
  const scores = await page.locator('[data-testid="score"]').evaluateAll((s) => s.map((x) => x.textContent));
  check(
    scores.length === 2 &&
      scores.every((s) =>
        [
          'High compression potential',
          'Good compression potential',
          'Moderate compression potential',
          'Little room to compress',
        ].includes(s),
      ),
    'video and audio entries show their compression potential, the image none',
    JSON.stringify(scores),
  );

  // A new name for the video, then the footer slider: every entry re-planned, names back.
  await row(files.video).getByRole('button', { name: 'Edit output name' }).click();
  await page.fill('[data-testid="output-title-input"]', 'short-clip');
  await page.keyboard.press('Enter');
  await row(files.video).locator('[data-testid="output-title"]', { hasText: 'short-clip' }).waitFor();
  await setRange(page.locator('[data-testid="footer-ratio"]'), 80);
  await page.waitForFunction(() => document.querySelector('[data-testid="footer-ratio-value"]')?.textContent === '80');
  seen = await facts(files.video, 'target');
  check(
    seen[3] === `${videoBitrate(80, 23)}kbps` && videoBitrate(80, 23) > videoBitrate(50, 19),
    'the slider re-plans the video at 80',
    JSON.stringify(seen),
  );
  const videoTitle = await row(files.video).locator('[data-testid="output-title"]').textContent();
  check(videoTitle === 'clip', 'the re-planned video gets the media title back', videoTitle);
  seen = await facts(files.audio, 'target');
  check(seen[2] === '44100Hz' && seen[3] === '269kbps', 'the slider re-plans the MP3 at 80', JSON.stringify(seen));

  // The audio entry's dialog: another format re-plans it with that format's encoder.
  await row(files.audio).locator('[data-testid="entry-settings"]').click();
  const dialog = page.getByRole('dialog', { name: 'Audio Compression' });
  await dialog.getByRole('combobox', { name: 'Format' }).selectOption('m4a');
  await row(files.audio).locator('[data-testid="target-facts"] > span', { hasText: 'M4A' }).waitFor();
  const encoder = await dialog.getByRole('combobox', { name: 'Encoder' }).inputValue();
  check(encoder === 'aac', 'an M4A output takes the AAC encoder', encoder);
  await dialog.getByRole('button', { name: 'Close' }).click();

  // The video's dialog re-plans on its own slider; the image's dialog sets a switch.
  await row(files.video).locator('[data-testid="entry-settings"]').click();
  const videoDialog = page.getByRole('dialog', { name: 'Video Compression' });
  await setRange(videoDialog.locator('[data-testid="entry-ratio"]'), 50);
  await row(files.video)
    .locator('[data-testid="target-facts"] > span', { hasText: `${videoBitrate(50, 19)}kbps` })
    .waitFor();
  const estimate = await videoDialog.locator('[data-testid="size-estimate"]').textContent();
  check(/^Estimated output size ~\d+\.\d\d KB$/.test(estimate), 'the video dialog shows the size estimate', estimate);
  await videoDialog.getByRole('button', { name: 'Close' }).click();
  await row(files.image).locator('[data-testid="entry-settings"]').click();
  const imageDialog = page.getByRole('dialog', { name: 'Image Compression' });
  await imageDialog.locator('input[name="crop_whitespace"]').check();
  await imageDialog.getByRole('button', { name: 'Close' }).click();

  // Compress All: one request per entry, each under its own fresh task id.
  await page.click('[data-testid="start-all"]');
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid="status-badge"][data-status="queued"]').length === 3,
  );
  const submits = await calls('media_task_submit');
  check(
    submits.length === 1 && submits[0].tasks.length === 3 && submits[0].priority === 'normal',
    'Compress All submits the three entries',
    JSON.stringify(submits),
  );
  const byType = Object.fromEntries(submits[0].tasks.map((t) => [t.type, t]));
  const video = byType['compress-video'];
  const audio = byType['compress-audio'];
  const image = byType['compress-image'];
  check(
    video?.args.output_path === '/home/u/Downloads/clip.mp4' &&
      video.args.format === 'mp4' &&
      video.args.codec === 'h264' &&
      !('frame_rate' in video.args) &&
      video.args.keyframe_interval === 60 &&
      video.args.preset === 'medium' &&
      video.args.bitrate === videoBitrate(50, 19) &&
      video.args.ratio === 50 &&
      video.args.use_hardware_acceleration === false &&
      video.args.use_ultra_fast_speed === false &&
      !('width' in video.args) &&
      !('compression_ratio' in video.args),
    "the video request keeps the picture size and the source's timing and carries the plan",
    JSON.stringify(video?.args),
  );
  const plannedTrack = Math.round(Math.max(64, trackKbits) * 0.675);
  check(
    JSON.stringify(video?.args.audio_tracks) ===
      JSON.stringify([
        { source_stream_index: 1, codec: 'aac', bitrate: plannedTrack, sample_rate: 44100, channels: 2 },
      ]),
    "the video's audio track follows the dialog's ratio",
    JSON.stringify(video?.args.audio_tracks),
  );
  check(
    audio?.args.output_path === '/home/u/Downloads/song.m4a' &&
      audio.args.format === 'm4a' &&
      audio.args.codec === 'aac' &&
      audio.args.bitrate === 256 &&
      audio.args.sample_rate === 48000,
    'the audio request carries the new format',
    JSON.stringify(audio?.args),
  );
  check(
    image?.args.output_path === '/home/u/Downloads/still.png' &&
      image.args.quality === 80 &&
      image.args.width === 320 &&
      image.args.height === 180 &&
      image.args.color_mode === 'RGB' &&
      image.args.crop_whitespace === true,
    "the image request keeps its size and colour mode at quality 80, with the dialog's switch",
    JSON.stringify(image?.args),
  );
  const ids = submits[0].tasks.map((t) => t.args.task_id);
  check(new Set(ids).size === 3 && ids.every((id) => /^[0-9a-f-]{36}$/.test(id)), 'every request has its own task id');

  // Events come back by file type.
  await emit('media_task_event', taskEvent(video.args.task_id, { progress: 42.6 }));
  await emit(
    'media_task_event',
    taskEvent(audio.args.task_id, {
      task_type: 'compress-audio',
      file_type: 'audio',
      event_type: 'complete',
      progress: 100,
    }),
  );
  await emit(
    'media_task_event',
    taskEvent(image.args.task_id, {
      task_type: 'compress-image',
      file_type: 'image',
      event_type: 'error',
      error_message: 'encoder failed',
    }),
  );
  await page.waitForFunction(
    (p) => document.querySelector(`[data-path="${p}"] [data-testid="status-badge"]`)?.dataset.status === 'error',
    files.image,
  );
  const states = [await statusOf(files.video), await statusOf(files.audio), await statusOf(files.image)];
  check(
    JSON.stringify(states) === '["processing","finished","error"]',
    'progress, complete and error reach their entries',
    JSON.stringify(states),
  );
  const progress = await row(files.video).locator('[data-testid="status-progress"]').textContent();
  check(progress === '43%', 'the video shows its rounded progress', progress);
  await emit('media_task_event', taskEvent(video.args.task_id, { file_type: 'gif', progress: 90 }));
  await page.waitForTimeout(150);
  check(
    (await row(files.video).locator('[data-testid="status-progress"]').textContent()) === '43%',
    'an event of file type gif updates nothing',
  );

  // A second Compress All leaves the processing video and the finished audio alone; a single start sends one entry.
  await page.click('[data-testid="start-all"]');
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid="status-badge"][data-status="queued"]').length === 1,
  );
  const second = (await calls('media_task_submit'))[1]?.tasks ?? [];
  check(
    JSON.stringify(second.map((t) => t.type)) === '["compress-image"]',
    'a second start skips the entry still processing and the finished one',
    JSON.stringify(second.map((t) => t.type)),
  );
  check(
    second.every((t) => !ids.includes(t.args.task_id)),
    'resubmitted entries run under fresh task ids',
  );
  await emit(
    'media_task_event',
    taskEvent(image.args.task_id, {
      task_type: 'compress-image',
      file_type: 'image',
      event_type: 'complete',
      progress: 100,
    }),
  );
  await page.waitForTimeout(150);
  check((await statusOf(files.image)) === 'queued', "an earlier run's event leaves the resubmitted entry alone");
  const secondImage = second.find((t) => t.type === 'compress-image');
  await emit(
    'media_task_event',
    taskEvent(secondImage?.args.task_id, {
      task_type: 'compress-image',
      file_type: 'image',
      event_type: 'error',
      error_message: 'Task cancelled',
    }),
  );
  await page.waitForFunction(
    (p) => document.querySelector(`[data-path="${p}"] [data-testid="status-badge"]`)?.dataset.status === 'idle',
    files.image,
  );
  await row(files.image).locator('[data-testid="row-start"]').click();
  await page.waitForFunction(
    (p) => document.querySelector(`[data-path="${p}"] [data-testid="status-badge"]`)?.dataset.status === 'queued',
    files.image,
  );
  const single = (await calls('media_task_submit'))[2]?.tasks ?? [];
  check(
    single.length === 1 && single[0].type === 'compress-image' && single[0].args.task_id !== secondImage?.args.task_id,
    "the entry's Compress button submits it alone under a fresh task id",
    JSON.stringify(single),
  );

  // Cancelling the processing video stops its task.
  check(
    (await row(files.video).locator('[data-testid="row-delete"]').getAttribute('title')) === 'Cancel',
    "a running entry's delete button cancels",
  );
  await row(files.video).locator('[data-testid="row-delete"]').click();
  await page.waitForFunction(
    (p) => document.querySelector(`[data-path="${p}"] [data-testid="status-badge"]`)?.dataset.status === 'idle',
    files.video,
  );
  const cancels = await calls('media_task_cancel_task');
  check(
    JSON.stringify(cancels) === JSON.stringify([{ id: video.args.task_id }]),
    "cancel stops the video's task",
    JSON.stringify(cancels),
  );

  // Each kind's settings dialog from the keyboard.
  await checkOverlaysByKeyboard(
    page,
    check,
    Object.entries(files).map(([kind, path]) => ({
      kind: 'dialog',
      name: `the ${kind} settings`,
      opener: `[data-testid="compressor-row"][data-path="${path}"] [data-testid="entry-settings"]`,
    })),
  );

  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });

  // Clearing while tasks run asks first; confirming stops every kind of task.
  await page.evaluate(() => (window.__running = true));
  await page.click('[data-testid="clear-tasks"]');
  await page.waitForSelector('[data-testid="clear-confirm"]');
  await page.click('[data-testid="clear-confirm-ok"]');
  await page.waitForSelector('[data-testid="upload-panel"]');
  const clears = await calls('media_task_clear_by_type_with_stop');
  const types = ['compress-video', 'compress-audio', 'compress-image'];
  check(
    JSON.stringify(clears) === JSON.stringify(types.map((taskType) => ({ stopRunning: true, taskType }))),
    'confirming clears the compressions only, stopping those that run',
    JSON.stringify(clears),
  );
  const running = await calls('media_task_has_running_by_type');
  check(
    JSON.stringify(running) === JSON.stringify(types.map((taskType) => ({ taskType }))),
    'clearing asks about running compressions only',
    JSON.stringify(running),
  );

  // The confirmation from the keyboard: Escape keeps everything as it was.
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: 'the clear confirmation', opener: '[data-testid="clear-tasks"]' },
  ]);
  check(
    (await calls('media_task_clear_by_type_with_stop')).length === types.length,
    'a confirmation closed with Escape clears nothing',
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
