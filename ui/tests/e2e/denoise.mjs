// The noise reduction page in Chromium against the in-page stand-in of the shell: files
// dropped and picked (a folder one level deep) become rows, the settings dialogs edit the
// filter, Start submits one "convert-denoise" request per entry, and task events move the
// rows through their statuses; cancelling and clearing go to the queue.
//   node tests/e2e/denoise.mjs [screenshot.png]
import { launchChromium, toastTexts } from './harness.mjs';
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

const out = await makeWorkDir('denoise');
const { server, url } = await serveHarnessPage('denoise.html', out);

const tally = checker();
const check = tally.check;

// The shell as the page sees it: a small file tree, dialog answers the test queues, probes
// built from the paths, and a queue that records what it is given.
function configureStandIn() {
  const tree = {
    '/media/voice.m4a': 'file',
    '/media/photo.png': 'file',
    '/media/shoot': ['clip.mkv', 'notes.txt', 'deeper'],
    '/media/shoot/clip.mkv': 'file',
    '/media/shoot/notes.txt': 'file',
    '/media/shoot/deeper': ['hidden.wav'],
    '/media/shoot/deeper/hidden.wav': 'file',
    '/media/song.mp3': 'file',
    '/media/more': ['b.wav', 'c.jpg'],
    '/media/more/b.wav': 'file',
    '/media/more/c.jpg': 'file',
  };
  const probe = (path) => {
    const extension = path.split('.').pop();
    const video = ['mkv', 'mp4'].includes(extension);
    const audio = {
      index: video ? 1 : 0,
      codec_type: 'audio',
      codec_name: video ? 'aac' : 'mp3',
      sample_rate: 44100,
      channels: 2,
      bit_rate: 128000,
    };
    const streams = video
      ? [{ index: 0, codec_type: 'video', codec_name: 'h264', width: 640, height: 360 }, audio]
      : [audio];
    return {
      probe: {
        kind: video ? 'video' : 'audio',
        base: { path, extension, size: 1000, format_name: extension, duration: 3 },
        details: { kind: video ? 'video' : 'audio', details: { streams } },
      },
      thumbnail: {
        thumbnailPath: `/cache/thumbs/${path.split('/').pop()}.jpg`,
        dataUrl: null,
        width: 160,
        height: 90,
        sourceWidth: 640,
        sourceHeight: 360,
      },
    };
  };
  window.__dialogAnswers = [];
  window.__running = false;
  // Every address a row's picture was given: the stand-in serves no thumbnail files, so a
  // picture is gone again soon after it is put in.
  window.__thumbnailSrcs = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        for (const img of node.querySelectorAll ? node.querySelectorAll('[data-testid="task-thumbnail"]') : [])
          window.__thumbnailSrcs.push(decodeURIComponent(img.src));
  }).observe(document, { childList: true, subtree: true });
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn
      .handle('plugin:path|resolve_directory', () => '/home/u/Downloads')
      .handle('plugin:dialog|open', () => window.__dialogAnswers.shift() ?? null)
      .handle('plugin:fs|stat', ({ path }) => {
        const node = tree[path];
        if (!node) throw `failed to get metadata of path: ${path}`;
        return { isFile: node === 'file', isDirectory: node !== 'file' };
      })
      .handle('plugin:fs|read_dir', ({ path }) => tree[path].map((name) => ({ name })))
      .handle('probe_media_card_batch', ({ paths }) => paths.map(probe))
      .handle('media_task_submit', () => null)
      .handle('media_task_has_running_by_type', () => window.__running)
      .handle('media_task_clear_by_type_with_stop', () => null)
      .handle('media_task_cancel_task', () => null);
  };
}

const browser = await launchChromium();
try {
  const page = await checkedPage(browser, check, { width: 1280, height: 800 }, configureStandIn);
  await page.goto(`${url}?lng=en`);
  await page.waitForSelector('[data-testid="upload-panel"]');

  const calls = (cmd) => callArgs(page, cmd);
  const emit = (name, payload) =>
    page.evaluate(([n, p]) => window.__NOLU_STAND_IN_INSTANCE__.emit(n, p), [name, payload]);
  const answerDialog = (answer) => page.evaluate((a) => window.__dialogAnswers.push(a), answer);
  const row = (path) => page.locator(`[data-testid="denoise-row"][data-path="${path}"]`);
  const badgeOf = (path) => row(path).locator('[data-testid="status-badge"]');
  const taskEvent = (taskId, change) => ({
    task_id: taskId,
    task_type: 'convert-denoise',
    file_type: 'audio',
    event_type: 'progress',
    progress: null,
    output_path: null,
    output_size: null,
    error_message: null,
    ...change,
  });
  const taskEventListens = async () =>
    (await calls('plugin:event|listen')).filter((a) => a.event === 'media_task_event').length;
  const taskEventUnlistens = async () =>
    (await calls('plugin:event|unlisten')).filter((a) => a.event === 'media_task_event').length;

  // Dropping: the drop zone lights up, a folder adds the files directly in it.
  await emit('nolu://drag-enter', { paths: ['/media/voice.m4a'], position: { x: 10, y: 10 } });
  await page.waitForSelector('[data-testid="upload-panel"][data-dragging="true"]');
  check(true, 'a drag over the window highlights the drop zone');
  await emit('nolu://drag-drop', {
    paths: ['/media/voice.m4a', '/media/photo.png', '/media/shoot'],
    position: { x: 10, y: 10 },
  });
  await row('/media/shoot/clip.mkv').waitFor();
  let paths = await page.locator('[data-testid="denoise-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.path));
  check(
    JSON.stringify(paths) === '["/media/voice.m4a","/media/shoot/clip.mkv"]',
    'dropped audio and video become rows; images, texts and sub-folders do not',
    JSON.stringify(paths),
  );
  const thumbs = await page.evaluate(() => window.__thumbnailSrcs);
  check(
    thumbs.length >= 2 && thumbs.some((src) => src.endsWith('/cache/thumbs/clip.mkv.jpg')),
    'rows show their thumbnails',
    JSON.stringify(thumbs),
  );
  // Neither thumbnail file loads here: each row asks for its thumbnail once more, then shows
  // its kind's icon instead of a broken picture.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-thumbnail"]').length === 0);
  const asked = (await calls('generate_media_thumbnail')).map((a) => a.path).sort();
  check(
    JSON.stringify(asked) === '["/media/shoot/clip.mkv","/media/voice.m4a"]',
    "a row whose thumbnail does not load asks once more, then shows its kind's icon",
    JSON.stringify(asked),
  );
  const facts = await row('/media/shoot/clip.mkv').locator('[data-testid="source-facts"]').textContent();
  check(facts === 'mkvh264640x360128kbps', 'a video row shows its extension, codec, size and audio bit rate', facts);
  const batches = await calls('probe_media_card_batch');
  check(
    JSON.stringify(batches[0]) ===
      '{"paths":["/media/voice.m4a","/media/shoot/clip.mkv"],"thumbnailOptions":{"width":160,"height":90,"fitMode":"cover"}}',
    'the new entries are probed in one batch with 160x90 cover thumbnails',
    JSON.stringify(batches),
  );

  // Picking files, then a folder through the menu.
  await answerDialog(['/media/song.mp3', '/media/notes.txt']);
  await page.click('[data-testid="add-files"]');
  await row('/media/song.mp3').waitFor();
  const picker = (await calls('plugin:dialog|open'))[0];
  check(
    picker.options.multiple === true &&
      picker.options.filters[0].name === 'Add Videos / Add Audio' &&
      picker.options.filters[0].extensions.join(',') ===
        'mp3,m4a,wav,flac,ogg,aac,ac3,mp2,m4b,ape,caf,aiff,m4r,mp4,mov,mkv,avi,wmv,webm,flv,3gp,mpg,vob,ogv,m4v,ts,mpeg,mpv,mts,m2ts,asf,opus,oga,aif,aifc',
    'the file dialog offers the audio and video extensions and their other spellings',
    JSON.stringify(picker),
  );
  check(
    (await toastTexts(page)).some((t) => t.includes('notes.txt') && t.includes('not supported')),
    'the picked file the page cannot take is named in a notice',
    JSON.stringify(await toastTexts(page)),
  );
  await answerDialog('/media/more');
  // The pointer is still over the group from the click: it leaves and comes back, so the
  // hover opens the menu as a user's pointer would.
  await page.mouse.move(5, 5);
  await page.hover('[data-testid="add-menu"]');
  await page.click('[data-testid="add-folders"]');
  await row('/media/more/b.wav').waitFor();
  check((await page.locator('[data-testid="denoise-row"]').count()) === 4, 'a picked folder adds its audio file only');

  // The page-wide dialog: a stage off, a field emptied, a value changed, saved onto every row.
  await page.click('[data-testid="global-settings"]');
  const dialog = page.getByRole('dialog');
  // In the smallest window the dialog's Close and Save stay in view, not below its bottom.
  await page.setViewportSize({ width: 980, height: 600 });
  // The notices of earlier steps lie over the window's corner until they go.
  await page.mouse.move(5, 5);
  await page.waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 0, null, {
    timeout: 20_000,
  });
  const footerButtons = await dialog.getByRole('button').evaluateAll((buttons) =>
    buttons.map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        text: b.textContent,
        inside: r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
        hit: !!hit && b.contains(hit),
        under: hit ? hit.tagName + '.' + String(hit.className).slice(0, 30) : '',
      };
    }),
  );
  const footer = footerButtons.filter((b) => b.text === 'Close' || b.text === 'Save');
  check(
    footer.length === 2 && footer.every((b) => b.inside && b.hit),
    'at 980x600 the dialog shows Close and Save',
    JSON.stringify(footerButtons),
  );
  await page.setViewportSize({ width: 1280, height: 800 });
  await dialog.locator('input[name="noise_gate"]').uncheck();
  await dialog.locator('input[name="low_cutoff_hz"]').fill('');
  await dialog.locator('input[name="fft_nr"]').fill('20');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  const outputFacts = await row('/media/voice.m4a').locator('[data-testid="output-facts"]').textContent();
  check(outputFacts === 'ffmpegm4a3/4Audio only', 'the saved settings reach every row', outputFacts);
  // One row's own dialog writes into that row only.
  await row('/media/shoot/clip.mkv').locator('[data-testid="row-settings"]').click();
  await page.getByRole('dialog').locator('input[name="high_cutoff_hz"]').fill('6000');
  await page.mouse.click(5, 5);
  // A new output name for the voice recording.
  await row('/media/voice.m4a').getByRole('button', { name: 'Edit output name' }).click();
  await page.fill('[data-testid="output-title-input"]', '  interview-clean ');
  await page.keyboard.press('Enter');

  // Start: one request per entry; a second start submits nothing more.
  await page.click('[data-testid="start-all"]');
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid="status-badge"][data-status="queued"]').length === 4,
  );
  await page.click('[data-testid="start-all"]');
  await page.waitForTimeout(300);
  const submits = await calls('media_task_submit');
  check(
    submits.length === 1 && submits[0].tasks.length === 4 && submits[0].priority === 'normal',
    'start submits the four entries once, also when clicked twice',
    JSON.stringify(submits.map((s) => s.tasks.length)),
  );
  const byInput = Object.fromEntries(submits[0].tasks.map((t) => [t.args.input_path, t]));
  const voice = byInput['/media/voice.m4a'];
  const expectedVoice = {
    type: 'convert-denoise',
    args: {
      engine: 'ffmpeg',
      filter: {
        remove_low: true,
        remove_high: true,
        fft_denoise: true,
        noise_gate: false,
        high_cutoff_hz: 8000,
        fft_nr: 20,
        fft_nf: -25,
        gate_threshold: 0.015,
        gate_ratio: 2.5,
        gate_attack_ms: 20,
        gate_release_ms: 250,
      },
      task_id: voice?.args.task_id,
      input_path: '/media/voice.m4a',
      input_file_type: 'audio',
      format: 'm4a',
      output_path: '/home/u/Downloads/interview-clean.m4a',
      use_hardware_acceleration: false,
      use_ultra_fast_speed: false,
    },
  };
  check(
    JSON.stringify(voice) === JSON.stringify(expectedVoice),
    'the request carries the filter, the output path and the switches',
    JSON.stringify(voice),
  );
  const clip = byInput['/media/shoot/clip.mkv'];
  check(
    clip?.args.filter.high_cutoff_hz === 6000 &&
      clip.args.input_file_type === 'video' &&
      clip.args.output_path === '/home/u/Downloads/clip.mkv',
    "a row's own change and a video's own name reach its request",
    JSON.stringify(clip?.args),
  );
  const ids = submits[0].tasks.map((t) => t.args.task_id);
  check(new Set(ids).size === 4 && ids.every((id) => /^[0-9a-f-]{36}$/.test(id)), 'every request has its own task id');

  // Events move the rows.
  const song = byInput['/media/song.mp3'].args.task_id;
  await emit('media_task_event', taskEvent(voice.args.task_id, { progress: 42.6 }));
  await badgeOf('/media/voice.m4a').locator('[data-testid="status-progress"]').waitFor();
  const processing = await badgeOf('/media/voice.m4a').textContent();
  check(processing === 'Processing43%', 'a progress event shows processing with the rounded percent', processing);
  await emit(
    'media_task_event',
    taskEvent(voice.args.task_id, {
      event_type: 'complete',
      progress: 100,
      output_path: '/home/u/Downloads/interview-clean.m4a',
      output_size: 10,
    }),
  );
  await emit(
    'media_task_event',
    taskEvent(clip.args.task_id, { file_type: 'video', event_type: 'error', error_message: 'decoder failed' }),
  );
  await emit('media_task_event', taskEvent(song, { event_type: 'error', error_message: 'Task cancelled' }));
  await page.waitForSelector('[data-testid="denoise-row"][data-path="/media/song.mp3"] [data-status="idle"]');
  const states = await page.locator('[data-testid="status-badge"]').evaluateAll((b) => b.map((x) => x.dataset.status));
  check(
    JSON.stringify(states) === '["finished","error","idle","queued"]',
    'complete finishes, an error shows, "Task cancelled" returns to idle',
    JSON.stringify(states),
  );
  const reason = await row('/media/shoot/clip.mkv').locator('[data-testid="failure-reason"]').innerText();
  check(
    reason === 'The task failed while processing the file.\ndecoder failed',
    'the failed row shows the reason, with the native text as detail',
    reason,
  );
  check((await taskEventUnlistens()) === 0, 'the client keeps listening while a task is pending');
  await emit(
    'media_task_event',
    taskEvent(byInput['/media/more/b.wav'].args.task_id, { event_type: 'complete', progress: 100 }),
  );
  await page.waitForSelector('[data-testid="denoise-row"][data-path="/media/more/b.wav"] [data-status="finished"]');
  await page.waitForTimeout(100);
  check(
    (await taskEventListens()) === 1 && (await taskEventUnlistens()) === 1,
    'the client unsubscribes after the last task',
  );

  // A resubmitted entry runs under a new task id, and cancelling it stops that one.
  await row('/media/song.mp3').locator('[data-testid="row-start"]').click();
  await page.waitForSelector('[data-testid="denoise-row"][data-path="/media/song.mp3"] [data-status="queued"]');
  const again = (await calls('media_task_submit'))[1]?.tasks ?? [];
  check(
    again.length === 1 && again[0].args.task_id !== song,
    'a single start submits that entry alone under a fresh task id',
    JSON.stringify(again),
  );
  check((await taskEventListens()) === 2, 'the next submission subscribes again');
  const deleteTitle = await row('/media/song.mp3').locator('[data-testid="row-delete"]').getAttribute('title');
  check(deleteTitle === 'Cancel', "a queued entry's delete button cancels", deleteTitle);
  await row('/media/song.mp3').locator('[data-testid="row-delete"]').click();
  await page.waitForSelector('[data-testid="denoise-row"][data-path="/media/song.mp3"] [data-status="idle"]');
  const cancels = await calls('media_task_cancel_task');
  check(
    JSON.stringify(cancels) === JSON.stringify([{ id: again[0]?.args.task_id }]),
    'cancel stops the job of the latest submission',
    JSON.stringify(cancels),
  );
  // A late event of the earlier run leaves the entry alone.
  await emit('media_task_event', taskEvent(song, { progress: 70 }));
  await page.waitForTimeout(100);
  check(
    (await badgeOf('/media/song.mp3').getAttribute('data-status')) === 'idle',
    "an earlier run's event does not touch the entry",
  );

  // The page's overlays from the keyboard.
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: 'the page-wide settings', opener: '[data-testid="global-settings"]' },
    {
      kind: 'dialog',
      name: "an entry's settings",
      opener: '[data-testid="denoise-row"][data-path="/media/song.mp3"] [data-testid="row-settings"]',
    },
    { kind: 'menu', name: 'the add menu', opener: '[data-testid="add-menu"]' },
  ]);
  await page.focus('[data-testid="search"]');
  await page.hover('[data-testid="add-menu"]');
  await page.locator('[data-testid="add-folders"]').waitFor();
  check(
    await page.evaluate(() => document.activeElement?.dataset.testid === 'search'),
    'the add menu opened by hovering leaves the focus in the search field',
  );
  await page.mouse.move(5, 5);
  await page.locator('[data-testid="add-folders"]').waitFor({ state: 'detached' });
  check(
    await page.evaluate(() => document.activeElement?.dataset.testid === 'search'),
    'and its closing leaves it there too',
  );

  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });

  // Clearing while a task runs asks first; confirming stops and clears.
  await page.evaluate(() => (window.__running = true));
  await page.click('[data-testid="clear-tasks"]');
  await page.waitForSelector('[data-testid="clear-confirm"]');
  check(
    (await page.locator('[data-testid="denoise-row"]').count()) === 4,
    'the list stays until the clearing is confirmed',
  );
  await page.click('[data-testid="clear-confirm-ok"]');
  await page.waitForSelector('[data-testid="upload-panel"]');
  const clears = await calls('media_task_clear_by_type_with_stop');
  check(
    JSON.stringify(clears) === '[{"stopRunning":true,"taskType":"convert-denoise"}]',
    'confirming stops and removes the noise reduction tasks',
    JSON.stringify(clears),
  );
  const running = await calls('media_task_has_running_by_type');
  check(
    JSON.stringify(running) === '[{"taskType":"convert-denoise"}]',
    'clearing asks whether a noise reduction task runs',
    JSON.stringify(running),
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
