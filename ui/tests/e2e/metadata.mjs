// The metadata editor in Chromium against the in-page stand-in of the shell: a file is
// picked and probed, its common tags (by media type), all tags and stream tags show, edits
// are written into a copy chosen in the save dialog; the native side's refusals (the input
// itself, or the input under another name) show as the save error with the file kept.
//   node tests/e2e/metadata.mjs [screenshot.png]
import { launchChromium } from './harness.mjs';
import { frameHandlers, routeShown, serveAppWithStores } from './app-stores-harness.mjs';
import { callArgs, checkedPage, checker, removeDir, watchdog as startWatchdog } from './page-harness.mjs';

const watchdog = startWatchdog(150_000, 'the metadata editor test');
const { dir, server, url } = await serveAppWithStores('metadata');
const tally = checker();
const check = tally.check;

// Files by path: their streams with stream tags, and container tags. "/media/link-to-song.mp3"
// is another name of "/media/song.mp3", as a link would be.
function configureStandIn(frameSource) {
  const frame = new Function(`return (${frameSource})`)();
  const files = {
    '/media/clip.mp4': {
      streams: [
        {
          index: 0,
          codec_type: 'video',
          codec_name: 'h264',
          width: 640,
          height: 360,
          tags: { handler_name: 'VideoHandler' },
        },
        { index: 1, codec_type: 'audio', codec_name: 'aac', tags: {} },
      ],
      tags: { title: 'Holiday', major_brand: 'isom', encoder: 'Lavf59' },
    },
    '/media/song.mp3': {
      streams: [{ index: 0, codec_type: 'audio', codec_name: 'mp3', tags: { encoder: 'LAME3.100' } }],
      tags: { title: 'Old title', artist: 'Someone', genre: 'Pop' },
    },
  };
  const sameFile = (a, b) => a.replace('/link-to-', '/') === b.replace('/link-to-', '/');
  window.__openAnswers = [];
  window.__saveAnswers = [];
  window.__NOLU_STAND_IN__ = (standIn) => {
    frame(standIn);
    standIn
      .handle('plugin:dialog|open', () => window.__openAnswers.shift() ?? null)
      .handle('plugin:dialog|save', () => window.__saveAnswers.shift() ?? null)
      .handle('plugin:fs|stat', ({ path }) => {
        // The media exist; no copy has been made yet.
        if (path.includes(' (copy')) throw 'No such file or directory (os error 2)';
        return { isFile: true, isDirectory: false };
      })
      .handle('plugin:opener|reveal_item_in_dir', () => null)
      .handle('probe_media_info', ({ path }) => {
        const file = files[path];
        if (!file) throw `Failed to open input file: Invalid data found when processing input`;
        const extension = path.split('.').pop();
        return {
          kind: extension === 'mp4' ? 'video' : 'audio',
          base: { path, extension, size: 5242880, format_name: extension, duration: 3, tags: file.tags },
          details: { kind: extension === 'mp4' ? 'video' : 'audio', details: { streams: file.streams } },
        };
      })
      .handle('generate_media_thumbnail', ({ requestId }) => {
        setTimeout(
          () => standIn.emit('media_thumbnail', { requestId, result: null, error: 'no picture in this test' }),
          10,
        );
        return null;
      })
      .handle('write_media_metadata', ({ args }) => {
        if (!files[args.input_path.replace('/link-to-', '/')]) throw `Input file not found: ${args.input_path}`;
        if (sameFile(args.input_path, args.output_path)) throw 'Input and output path must be different';
        return null;
      });
  };
}

const browser = await launchChromium();
try {
  const page = await checkedPage(
    browser,
    check,
    { width: 1280, height: 900 },
    configureStandIn,
    frameHandlers.toString(),
  );
  await page.goto(`${url}?lng=en#/metadata`);
  await routeShown(page, '/metadata');

  const calls = (cmd) => callArgs(page, cmd);
  const answerOpen = (answer) => page.evaluate((a) => window.__openAnswers.push(a), answer);
  const answerSave = (answer) => page.evaluate((a) => window.__saveAnswers.push(a), answer);
  const text = (selector) => page.textContent(selector);
  const keysOf = (testId) =>
    page.$$eval(`[data-testid="${testId}"]`, (rows) => rows.map((r) => r.dataset.key).join(','));
  const alert = async () => {
    await page.waitForSelector('[data-testid="metadata-alert"]');
    return [
      await page.getAttribute('[data-testid="metadata-alert"]', 'data-type'),
      await text('[data-testid="metadata-alert-text"]'),
    ];
  };
  const idle = () => page.waitForSelector('[data-testid="save-as-copy"]:not([disabled])');

  // The empty page, then a video picked through the drop zone.
  check(
    (await text('[data-page="Metadata"] h1')) === 'Metadata Editor' &&
      (await page.isVisible('[data-testid="upload-panel"]')),
    'without a file the editor shows its title and the drop zone',
  );
  await answerOpen(['/media/clip.mp4', '/media/song.mp3']);
  await page.click('[data-testid="upload-panel"]');
  await page.waitForSelector('[data-testid="file-path"]');
  const box = [
    await text('[data-testid="file-path"]'),
    await text('[data-testid="file-size"]'),
    await text('[data-testid="file-format"]'),
  ];
  check(
    box.join('|') === '/media/clip.mp4|5.00 MB|MP4',
    'of the picked files the first is loaded: path, 5.00 MB, MP4',
    box.join('|'),
  );
  check(
    (await keysOf('common-field')) === 'title,artist,album,genre,date,comment,encoder,language',
    'a video offers the eight video tags',
    await keysOf('common-field'),
  );
  check(
    (await page.inputValue('input[name="title"]')) === 'Holiday' &&
      (await page.inputValue('input[name="encoder"]')) === 'Lavf59',
    "the common fields show the file's tags",
  );
  check((await page.locator('[data-testid="media-thumbnail"]').count()) === 1, 'a video shows its preview tile');
  await page.click('[data-testid="section-streams-toggle"]');
  const streams = await page.$$eval('[data-testid="stream-tags"]', (s) => s.map((x) => x.textContent));
  check(
    streams.join('|') === 'Stream #1handler_nameVideoHandler|Stream #2No tags found.',
    'the stream tags show per stream',
    streams.join('|'),
  );

  // Change File: an MP3 over the video; the audio list and no tile.
  await answerOpen('/media/song.mp3');
  await page.click('[data-testid="change-file"]');
  await page.waitForFunction(
    () => document.querySelector('[data-testid="file-path"]')?.textContent === '/media/song.mp3',
  );
  const changePick = (await calls('plugin:dialog|open'))[1].options;
  // The dialog lists the other spellings the page takes when dropped (".oga", ".aif", ".m4v", ".ts", ...).
  check(
    changePick.multiple === false &&
      changePick.filters[0].name === 'Media Files' &&
      changePick.filters[0].extensions.length === 35 &&
      ['oga', 'opus', 'aif', 'aifc', 'm4v', 'ts', 'mts', 'm2ts', 'mpeg', 'asf'].every((e) =>
        changePick.filters[0].extensions.includes(e),
      ),
    'Change File asks for one audio or video file, in any of its spellings',
    JSON.stringify(changePick),
  );
  check(
    (await keysOf('common-field')) === 'title,artist,album,album_artist,genre,track,date,comment,copyright',
    'an MP3 offers the nine audio tags',
  );
  check((await page.locator('[data-testid="media-thumbnail"]').count()) === 0, 'an MP3 shows no tile');
  check(
    (await page.getAttribute('input[name="album_artist"]', 'placeholder')) === 'Enter album artist...',
    'an empty field asks for its tag in words',
  );

  // Edits: a new tag, a changed one and an emptied one; All Tags lists the new one too.
  await page.fill('input[name="album_artist"]', 'The Band');
  await page.fill('input[name="title"]', 'New title');
  await page.fill('input[name="artist"]', '');
  await page.click('[data-testid="section-all-toggle"]');
  check(
    (await keysOf('all-field')) === 'title,artist,genre,album_artist',
    'All Tags lists every tag, the added one last',
    await keysOf('all-field'),
  );
  if (process.argv[2])
    await page.screenshot({ path: process.argv[2].replace(/\.png$/, '-editing.png'), fullPage: true });

  // Choosing the file itself in the dialog is refused; the edits stay.
  await answerSave('/media/song.mp3');
  await page.click('[data-testid="save-as-copy"]');
  let shown = await alert();
  check(
    shown.join('|') === 'error|Failed to save metadata: BridgeInvokeError: Input and output path must be different',
    'saving over the input shows the native refusal',
    shown.join('|'),
  );
  const saveDialog = (await calls('plugin:dialog|save'))[0];
  check(
    JSON.stringify(saveDialog) ===
      '{"options":{"defaultPath":"/media/song (copy).mp3","filters":[{"name":"Media File","extensions":["mp3"]}]}}',
    'the save dialog proposes a free copy name beside the loaded file, with its own kind as the filter',
    JSON.stringify(saveDialog),
  );
  await idle();
  check((await page.inputValue('input[name="title"]')) === 'New title', 'the file and its edits stay after a refusal');

  // The input under another name is refused by the native side too.
  await page.evaluate(() => document.querySelector('[data-testid="metadata-alert"]')?.setAttribute('data-seen', '1'));
  await answerSave('/media/link-to-song.mp3');
  await page.click('[data-testid="save-as-copy"]');
  await page.waitForSelector('[data-testid="metadata-alert"]:not([data-seen])');
  shown = await alert();
  check(
    shown.join('|') === 'error|Failed to save metadata: BridgeInvokeError: Input and output path must be different',
    'a copy that is the input under another name shows the native refusal',
    shown.join('|'),
  );
  await idle();

  // A cancelled save dialog writes nothing.
  const writesBefore = (await calls('write_media_metadata')).length;
  await answerSave(null);
  await page.click('[data-testid="save-as-copy"]');
  await idle();
  check(
    (await calls('write_media_metadata')).length === writesBefore &&
      (await page.locator('[data-testid="metadata-alert"]').count()) === 0,
    'a cancelled save dialog writes nothing',
  );

  // A real copy: the whole map goes out; the page empties and the alert reveals the copy.
  await answerSave('/out/song-tagged.mp3');
  await page.click('[data-testid="save-as-copy"]');
  shown = await alert();
  check(
    shown.join('|') === 'success|Metadata saved to /out/song-tagged.mp3',
    'a saved copy is announced with its path',
    shown.join('|'),
  );
  const written = (await calls('write_media_metadata')).at(-1);
  check(
    JSON.stringify(written) ===
      JSON.stringify({
        args: {
          input_path: '/media/song.mp3',
          output_path: '/out/song-tagged.mp3',
          metadata: { title: 'New title', artist: '', genre: 'Pop', album_artist: 'The Band' },
        },
      }),
    'the copy gets every tag with the edits, the emptied one included',
    JSON.stringify(written),
  );
  check(await page.isVisible('[data-testid="upload-panel"]'), 'after saving the editor is empty again');
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
  await page.click('[data-testid="open-folder"]');
  await page.waitForTimeout(100);
  check(
    JSON.stringify(await calls('plugin:opener|reveal_item_in_dir')) === '[{"path":"/out/song-tagged.mp3"}]',
    'Open Folder shows the copy in its folder',
  );

  // A file that cannot be probed.
  await answerOpen('/media/broken.mp3');
  await page.click('[data-testid="upload-panel"]');
  shown = await alert();
  check(
    shown.join('|') ===
      'error|Failed to load file info: BridgeInvokeError: Failed to open input file: Invalid data found when processing input',
    'a failed probe shows the load error',
    shown.join('|'),
  );
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  watchdog();
  await removeDir(dir);
}
process.exit(tally.finish());
