// The watermark page in Chromium against the in-page stand-in of the shell: dropped files show
// the first one's frame (made with the ffmpeg CLI) in a preview box fitted to the source, the
// settings move and resize the mark, dragging changes its offsets, and Start sends one
// "watermark" request per file with the expected records and output names.
//   node tests/e2e/watermark.mjs [screenshot.png]
import { execFileSync } from 'node:child_process';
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

const watchdog = startWatchdog(180_000, 'the watermark page test');
const tally = checker();
const check = tally.check;

const work = await makeWorkDir('watermark');
const out = join(work, 'page');
const { server, url } = await serveHarnessPage('watermark.html', out);

// A landscape and a portrait clip, each with the frame the native side would render for it
// (at most 1280 × 720), and a watermark picture.
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
function clip(name, size, frameScale) {
  const video = join(work, name);
  const frame = join(work, `${name}.frame.jpg`);
  ffmpeg(
    '-f',
    'lavfi',
    '-i',
    `testsrc=size=${size}:rate=10:duration=1`,
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    'yuv420p',
    video,
  );
  ffmpeg('-i', video, '-frames:v', '1', '-vf', `scale=${frameScale}`, frame);
  return { video, frame };
}
const landscape = clip('clip.mp4', '1920x1080', '1280:720');
const portrait = clip('portrait.mov', '1080x1920', '406:720');
const logo = join(work, 'logo.png');
// Half transparent and twice as wide as high: the preview must keep both.
ffmpeg('-f', 'lavfi', '-i', 'color=c=red@0.5:size=200x100,format=rgba', '-frames:v', '1', '-pix_fmt', 'rgba', logo);

const media = {
  frames: {
    [landscape.video]: { path: landscape.frame, width: 1280, height: 720, sourceWidth: 1920, sourceHeight: 1080 },
    [portrait.video]: { path: portrait.frame, width: 406, height: 720, sourceWidth: 1080, sourceHeight: 1920 },
    [logo]: { path: logo, width: 200, height: 100, sourceWidth: 200, sourceHeight: 100 },
  },
};

/** Runs in the page before its scripts: files, folders, dialogs, thumbnails and the queue. */
function configureStandIn({ frames }) {
  const address = (path) => `${location.origin}/media/${encodeURIComponent(path)}`;
  window.__dialogAnswers = [];
  window.__submitFailure = null;
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn.convertFileSrc = address;
    standIn
      .handle('plugin:path|resolve_directory', ({ directory, path }) => {
        if (directory === 11) return `/opt/nolu/${path ?? ''}`;
        return '/home/u/Downloads';
      })
      .handle('plugin:dialog|open', () => window.__dialogAnswers.shift() ?? null)
      .handle('plugin:fs|stat', () => ({ isFile: true, isDirectory: false }))
      .handle('generate_media_thumbnail', ({ requestId, path }) => {
        const frame = frames[path];
        const result = frame
          ? {
              thumbnailPath: frame.path,
              dataUrl: null,
              width: frame.width,
              height: frame.height,
              sourceWidth: frame.sourceWidth,
              sourceHeight: frame.sourceHeight,
            }
          : null;
        setTimeout(
          () => standIn.emit('media_thumbnail', { requestId, result, error: frame ? null : `文件不存在: ${path}` }),
          50,
        );
        return null;
      })
      .handle('media_task_submit', () => {
        if (window.__submitFailure) throw window.__submitFailure;
        return null;
      })
      .handle('media_task_cancel_task', () => null);
  };
}

const near = (a, b, tolerance = 0.6) => Math.abs(a - b) <= tolerance;

const browser = await launchChromium();
try {
  const page = await checkedPage(browser, check, { width: 1100, height: 800 }, configureStandIn, media);
  await page.goto(`${url}?lng=en`);
  await page.waitForSelector('[data-testid="upload-panel"]');
  check((await page.locator('h1').textContent()) === 'Watermark', 'the empty page shows its title and the drop zone');

  const calls = (cmd) => callArgs(page, cmd);
  const emit = (name, payload) =>
    page.evaluate(([n, p]) => window.__NOLU_STAND_IN_INSTANCE__.emit(n, p), [name, payload]);
  const answerDialog = (answer) => page.evaluate((a) => window.__dialogAnswers.push(a), answer);
  const previewBox = () => page.locator('[data-testid="watermark-preview"]').boundingBox();
  const mark = page.locator('[data-testid="watermark-mark"]');
  /** The mark's box relative to the preview box. */
  const markBox = async () => {
    const [outer, inner] = await Promise.all([previewBox(), mark.boundingBox()]);
    return { x: inner.x - outer.x, y: inner.y - outer.y, width: inner.width, height: inner.height };
  };
  const openSettings = async () => {
    if ((await page.locator('[data-testid="watermark-settings"]').getAttribute('aria-expanded')) !== 'true') {
      await page.click('[data-testid="watermark-settings"]');
    }
    return page.getByRole('dialog', { name: 'Watermark Settings' });
  };
  const closeSettings = () => page.keyboard.press('Escape');
  const frameImage = page.getByAltText('Video first frame');
  const toastText = (text) => page.locator('[data-sonner-toast]', { hasText: text });

  // Dropping two clips shows the first one's frame, fitted 388 wide.
  await emit('nolu://drag-drop', { paths: [landscape.video, portrait.video], position: { x: 10, y: 10 } });
  await frameImage.waitFor();
  await page.waitForFunction(() => document.querySelector('img[alt="Video first frame"]')?.naturalWidth > 0);
  const frameSrc = decodeURIComponent(await frameImage.getAttribute('src'));
  check(frameSrc.endsWith(`/media/${landscape.frame}`), "the preview shows the first file's frame", frameSrc);
  const natural = await frameImage.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  check(natural[0] === 1280 && natural[1] === 720, 'the frame made by ffmpeg has loaded', JSON.stringify(natural));
  const thumbs = await calls('generate_media_thumbnail');
  check(
    thumbs.length === 1 && thumbs[0].path === landscape.video && JSON.stringify(thumbs[0].options) === '{"width":1920}',
    'one thumbnail of the first file is asked for, at width 1920 only',
    JSON.stringify(thumbs),
  );
  let box = await previewBox();
  check(box.width === 388 && box.height === 218, 'a 1920 × 1080 source gives a 388 × 218 box', JSON.stringify(box));
  check(
    (await page.textContent('[data-testid="selected-count"]')) === '2 file(s) selected',
    'the toolbar counts the files',
  );

  // The default text mark: 24 px at 388/1920 is drawn at the 10 px minimum, centred.
  let m = await markBox();
  check(
    m.width === 54 && m.height === 10 && m.x === 167 && m.y === 104,
    'the default text mark is 54 × 10 in the centre',
    JSON.stringify(m),
  );
  const family = await mark.locator('span').evaluate((s) => s.style.fontFamily);
  check(family.startsWith('"Watermark Noto Sans SC"'), 'the preview text uses the packaged font face first', family);

  // A bigger font size, then the bottom-right position with its 10 px offsets.
  const settings = await openSettings();
  await settings.locator('input[name="size"]').fill('100');
  m = await markBox();
  check(m.width === 108 && m.height === 20, 'font size 100 gives a 108 × 20 mark', JSON.stringify(m));
  await settings.locator('button[data-position="br"]').click();
  check(
    (await settings.locator('button[data-position="br"]').getAttribute('aria-pressed')) === 'true',
    'the chosen position is highlighted',
  );
  m = await markBox();
  const kx = 388 / 1920;
  const ky = 218 / 1080;
  check(
    near(m.x, 388 - 108 - 10 * kx) && near(m.y, 218 - 20 - 10 * ky),
    'bottom right sits 10 source pixels from both edges',
    JSON.stringify(m),
  );
  await closeSettings();

  // Dragging: 50 px left and 30 px up from the bottom-right corner.
  box = await previewBox();
  const grab = { x: box.x + m.x + 20, y: box.y + m.y + 10 };
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x - 25, grab.y - 15, { steps: 3 });
  await page.mouse.move(grab.x - 50, grab.y - 30, { steps: 3 });
  await page.mouse.up();
  const dragged = await markBox();
  check(
    near(dragged.x, m.x - 50, 0.1) && near(dragged.y, m.y - 30, 0.1),
    'the mark follows the pointer',
    JSON.stringify(dragged),
  );
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
  const expectedX = 10 + 50 / kx;
  const expectedY = 10 + 30 / ky;

  // Start: one request per file with the text record and the output names.
  await page.click('[data-testid="start-task"]');
  await page.waitForSelector('[data-testid="processing-summary"]');
  let submits = await calls('media_task_submit');
  const tasks = submits[0]?.tasks ?? [];
  check(
    submits.length === 1 && submits[0].priority === 'normal' && tasks.length === 2,
    'Start submits both files at once',
    JSON.stringify(submits),
  );
  const [first, second] = tasks;
  check(
    JSON.stringify(tasks.map((t) => Object.keys(t.args))) ===
      JSON.stringify(
        [0, 1].map(() => ['task_id', 'input_path', 'input_file_type', 'format', 'output_path', 'watermark']),
      ),
    "the requests carry only the watermark job's fields",
    JSON.stringify(tasks.map((t) => Object.keys(t.args))),
  );
  check(
    first?.type === 'watermark' &&
      first.args.input_path === landscape.video &&
      first.args.input_file_type === 'video' &&
      first.args.format === 'mp4' &&
      first.args.output_path === '/home/u/Downloads/clip_watermarked.mp4',
    'the first output is named clip_watermarked.mp4 in the output folder',
    JSON.stringify(first?.args),
  );
  check(
    second?.args.format === 'mov' && second.args.output_path === '/home/u/Downloads/portrait_watermarked.mov',
    'the second keeps its extension',
    JSON.stringify(second?.args),
  );
  const text = first?.args.watermark?.text ?? {};
  const { offset_x: offsetX, offset_y: offsetY, ...fixed } = text;
  check(
    JSON.stringify(fixed) ===
      JSON.stringify({
        content: 'Watermark',
        font_path: '/opt/nolu/resources/fonts/NotoSansSC-Regular.otf',
        rotation: 0,
        font_size: 100,
        color: '#FFFFFF',
        opacity: 0.5,
        x: 'W-w-10',
        y: 'H-h-10',
        anchor: 'br',
        offset_unit: 'px',
      }) && first.args.watermark.image === undefined,
    'the text record carries the packaged font, the size, the opacity and the anchor',
    JSON.stringify(text),
  );
  check(
    near(offsetX, expectedX, 0.011) && near(offsetY, expectedY, 0.011) && Math.round(offsetX * 100) === offsetX * 100,
    'the drag changed the offsets, in source pixels with two decimals',
    `${offsetX}, ${offsetY} (about ${expectedX}, ${expectedY})`,
  );
  check(
    JSON.stringify(second?.args.watermark) === JSON.stringify(first?.args.watermark),
    'every file gets the same watermark',
  );

  // Progress, one finished, and Cancel for the rest.
  const event = (task, change) => ({
    task_id: task.args.task_id,
    task_type: 'watermark',
    file_type: 'video',
    event_type: 'progress',
    progress: null,
    output_path: null,
    output_size: null,
    error_message: null,
    ...change,
  });
  await emit('media_task_event', event(first, { progress: 50 }));
  await page.waitForFunction(() => document.querySelector('[data-testid="batch-progress"]')?.style.width === '25%');
  check(true, 'the bar shows the mean progress of the batch');
  await emit(
    'media_task_event',
    event(first, { event_type: 'complete', progress: 100, output_path: first.args.output_path, output_size: 10 }),
  );
  await page.waitForFunction(
    () => document.querySelector('[data-testid="processing-summary"]')?.textContent === 'Processing 1 / 2 (Finished 1)',
  );
  check(true, 'the summary counts the processing and finished files');
  await page.click('[data-testid="cancel-processing"]');
  await page.waitForSelector('[data-testid="start-task"]');
  const cancels = await calls('media_task_cancel_task');
  check(
    JSON.stringify(cancels) === JSON.stringify([{ id: second.args.task_id }]),
    'Cancel stops the file still processing',
    JSON.stringify(cancels),
  );

  // The image watermark at 50 %: half the box wide with the picture's own proportions, sent as
  // scale 0.5 and 50 %.
  const imageSettings = await openSettings();
  await imageSettings.getByRole('tab', { name: 'Image' }).click();
  await imageSettings.locator('input[name="size"]').fill('50');
  check((await mark.textContent()) === 'IMG', 'without an image the mark is a placeholder square');
  await answerDialog(logo);
  await imageSettings.locator('[data-testid="watermark-image-picker"]').click();
  const preview = page.getByAltText('Watermark preview');
  await preview.waitFor();
  const pick = (await calls('plugin:dialog|open')).at(-1);
  check(
    pick?.options.multiple === false &&
      pick.options.filters[0].name === 'Images' &&
      pick.options.filters[0].extensions.join(',') === 'png,jpg,jpeg,webp',
    'the image dialog picks one png, jpg, jpeg or webp file',
    JSON.stringify(pick),
  );
  check(
    decodeURIComponent(await preview.getAttribute('src')).endsWith(`/media/${logo}`),
    'the mark shows the chosen image',
  );
  const logoThumbs = (await calls('generate_media_thumbnail')).filter((c) => c.path === logo);
  check(
    logoThumbs.length === 0,
    'the mark shows the picture itself, not a flattened square thumbnail',
    JSON.stringify(logoThumbs),
  );
  const alpha = await preview.evaluate(async (img) => {
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { alpha: ctx.getImageData(100, 50, 1, 1).data[3], width: img.naturalWidth, height: img.naturalHeight };
  });
  check(
    alpha.alpha > 100 && alpha.alpha < 155 && alpha.width === 200 && alpha.height === 100,
    "the previewed mark keeps the picture's transparency",
    JSON.stringify(alpha),
  );
  await imageSettings.locator('button[data-position="tl"]').click();
  await closeSettings();
  m = await markBox();
  check(
    m.width === 194 && m.height === 97 && near(m.x, 10 * kx) && near(m.y, 10 * ky),
    'the mark is half the box wide, half as high as wide like the picture, at the top left',
    JSON.stringify(m),
  );
  await page.click('[data-testid="start-task"]');
  await page.waitForSelector('[data-testid="processing-summary"]');
  submits = await calls('media_task_submit');
  const image = submits[1]?.tasks[0]?.args.watermark;
  check(
    JSON.stringify(image) ===
      JSON.stringify({
        image: {
          path: logo,
          rotation: 0,
          scale: 0.5,
          opacity: 0.5,
          x: '10',
          y: '10',
          anchor: 'tl',
          offset_x: 10,
          offset_y: 10,
          offset_unit: 'px',
          size_mode: 'video_width_ratio',
          size_value: 50,
        },
      }),
    'the image record sends scale 0.5 and size_value 50',
    JSON.stringify(image),
  );
  const reruns = submits[1]?.tasks ?? [];
  check(
    reruns.length === 1 &&
      reruns[0].args.input_path === tasks[1].args.input_path &&
      reruns[0].args.task_id !== tasks[1].args.task_id,
    'starting again submits the file that did not finish, under a new task id',
    JSON.stringify(reruns.map((t) => t.args.input_path)),
  );
  await page.click('[data-testid="cancel-processing"]');
  await page.waitForSelector('[data-testid="start-task"]');

  // A refused submission: the message, and the files back to idle.
  await page.evaluate(() => (window.__submitFailure = '[TASK_SUBMIT] queue is closed'));
  await page.click('[data-testid="start-task"]');
  await toastText('Failed to submit tasks:').waitFor();
  check(
    await page.locator('[data-testid="start-task"]').isEnabled(),
    'after a refused submission Start is enabled again',
  );
  await page.evaluate(() => (window.__submitFailure = null));
  // The toasts lie over the toolbar's right end until they go.
  await page.mouse.move(5, 5);
  await page.waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 0, null, {
    timeout: 20_000,
  });

  // Reselect: empty again; a portrait clip is fitted 412 high.
  await page.click('[data-testid="reselect"]');
  await page.waitForSelector('[data-testid="upload-panel"]');
  await emit('nolu://drag-drop', { paths: [portrait.video], position: { x: 10, y: 10 } });
  await page.waitForFunction(
    (frame) => decodeURIComponent(document.querySelector('img[alt="Video first frame"]')?.src ?? '').endsWith(frame),
    `/media/${portrait.frame}`,
  );
  box = await previewBox();
  check(box.width === 232 && box.height === 412, 'a 1080 × 1920 source gives a 232 × 412 box', JSON.stringify(box));
  m = await markBox();
  check(
    m.width === 54 && m.height === 10 && near(m.x, 89) && near(m.y, 201),
    'the settings are back to the defaults',
    JSON.stringify(m),
  );

  // The settings and their tabs from the keyboard.
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: 'the watermark settings', opener: '[data-testid="watermark-settings"]' },
    {
      kind: 'tabs',
      name: 'the watermark kinds',
      tab: '[role="dialog"] [role="tab"][aria-selected="true"]',
      prepare: openSettings,
    },
  ]);
  await closeSettings();

  // An empty text is refused before anything is sent.
  const textSettings = await openSettings();
  await textSettings.locator('input[name="text"]').fill('');
  await closeSettings();
  await page.click('[data-testid="start-task"]');
  await toastText('Please enter watermark text.').waitFor();
  check((await calls('media_task_submit')).length === 3, 'an empty text sends nothing');

  // A file whose frame cannot be made: the box says so and keeps the 720p shape.
  await page.mouse.move(5, 5);
  await page.waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 0, null, {
    timeout: 20_000,
  });
  await page.click('[data-testid="reselect"]');
  await emit('nolu://drag-drop', { paths: ['/nowhere/gone.mp4'], position: { x: 10, y: 10 } });
  await page.locator('[data-testid="watermark-preview"]', { hasText: 'No preview frame' }).waitFor();
  box = await previewBox();
  check(
    box.width === 388 && box.height === 218 && !(await frameImage.count()),
    'a failed frame shows "No preview frame" in a 1280 × 720 box',
    JSON.stringify(box),
  );
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  watchdog();
  await removeDir(work);
}
process.exit(tally.finish());
