// The home page in Chromium against the in-page stand-in of the shell: the large cards pick
// files, queue them in their tool's list and open the tool (a cancelled pick stays home), the
// feature gallery opens only the metadata editor, and the "common" tab follows the usage
// counts the sidebar records.
//   node tests/e2e/home.mjs [screenshot.png]
import { launchChromium } from './harness.mjs';
import { frameHandlers, routeShown, serveAppWithStores } from './app-stores-harness.mjs';
import { callArgs, checkedPage, checker, removeDir, watchdog as startWatchdog } from './page-harness.mjs';

const watchdog = startWatchdog(150_000, 'the home page test');
const { dir, server, url } = await serveAppWithStores('home');
const tally = checker();
const check = tally.check;

// The tools the cards open may probe their new entries and ask for thumbnails: plain
// answers by extension keep them quiet.
function configureStandIn(frameSource) {
  const frame = new Function(`return (${frameSource})`)();
  const probe = (path) => {
    const extension = path.split('.').pop();
    const kind = ['mp3', 'wav'].includes(extension) ? 'audio' : ['png', 'jpg'].includes(extension) ? 'image' : 'video';
    const streams =
      kind === 'video'
        ? [{ index: 0, codec_type: 'video', codec_name: 'h264', width: 640, height: 360 }]
        : kind === 'audio'
          ? [{ index: 0, codec_type: 'audio', codec_name: 'mp3', sample_rate: 44100, channels: 2 }]
          : [];
    return {
      kind,
      base: { path, extension, size: 1000, format_name: extension, duration: 3 },
      details: { kind, details: { streams } },
    };
  };
  window.__dialogAnswers = [];
  window.__NOLU_STAND_IN__ = (standIn) => {
    frame(standIn);
    standIn
      .handle('plugin:dialog|open', () => window.__dialogAnswers.shift() ?? null)
      .handle('probe_media_info', ({ path }) => probe(path))
      .handle('probe_media_card_batch', ({ paths }) => paths.map((path) => ({ probe: probe(path), thumbnail: null })))
      .handle('generate_media_thumbnail', ({ requestId }) => {
        setTimeout(
          () => standIn.emit('media_thumbnail', { requestId, result: null, error: 'no picture in this test' }),
          10,
        );
        return null;
      });
  };
}

const browser = await launchChromium();
try {
  const page = await checkedPage(
    browser,
    check,
    { width: 1280, height: 800 },
    configureStandIn,
    frameHandlers.toString(),
  );
  await page.goto(`${url}?lng=en#/`);
  await routeShown(page, '/');
  await page.waitForSelector('[data-page="Home"]');

  const calls = (cmd) => callArgs(page, cmd);
  const answerDialog = (answer) => page.evaluate((a) => window.__dialogAnswers.push(a), answer);
  const hash = () => page.evaluate(() => location.hash);
  const queued = (tool) =>
    page.evaluate((name) => {
      const state = window.__toolStores[name].getState();
      return (state.tasks ?? state.queueTasks).map((t) => t.args.input_path);
    }, tool);
  const goHome = async () => {
    await page.evaluate(() => (location.hash = '#/'));
    await routeShown(page, '/');
    await page.waitForSelector('[data-page="Home"]');
  };
  const heroAction = async (id) => {
    await page.hover(`[data-testid="hero-card"][data-id="${id}"]`);
    await page.click(`[data-testid="hero-card"][data-id="${id}"] [data-testid="hero-action"]`);
  };

  // The large cards, their buttons and pictures.
  const heroes = await page.$$eval('[data-testid="hero-card"]', (cards) =>
    cards.map((c) => `${c.dataset.id}:${c.querySelector('[data-testid="hero-action"]').textContent}`),
  );
  check(
    heroes.join('|') === 'converter:Start Converting|watermark:Add Files|compressor:Add Images',
    'three large cards: converter, watermark, compressor, with their button labels',
    heroes.join('|'),
  );
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-page="Home"] img')].every((img) => img.complete),
  );
  const pictures = await page.$$eval('[data-page="Home"] img', (imgs) =>
    imgs.map((i) => `${new URL(i.src).pathname}:${i.naturalWidth}`),
  );
  check(
    pictures.length === 10 && pictures.every((p) => !p.endsWith(':0')),
    'the card pictures and the seven covers load',
    pictures.join(' '),
  );

  if (process.argv[2]) {
    await page.hover('[data-testid="hero-card"][data-id="converter"]');
    await page.waitForTimeout(400);
    await page.screenshot({ path: process.argv[2].replace(/\.png$/, '-new.png') });
  }

  // The "new" tab: seven feature cards; the image-metadata card does nothing, a metadata card opens the editor.
  const features = await page.$$eval('[data-testid="feature-card"]', (cards) =>
    cards.map(
      (c) =>
        `${c.dataset.id}${c.tagName === 'A' ? '>' + new URL(c.href).hash : ''}${c.querySelector('[data-testid="coming-soon"]') ? '*' : ''}`,
    ),
  );
  check(
    features.join(' ') === '2>#/metadata 3>#/metadata 4 5* 6* 7* 8*',
    'the gallery links the two metadata cards and marks the future ones "Coming soon"',
    features.join(' '),
  );
  await page.click('[data-testid="feature-card"][data-id="4"]');
  await page.waitForTimeout(200);
  check((await hash()) === '#/', 'clicking the image-metadata card does nothing');
  await page.click('[data-testid="feature-card"][data-id="2"]');
  await routeShown(page, '/metadata');
  check(true, 'the video-metadata card opens the metadata editor');
  await goHome();

  // The converter card: two picked videos are queued and the converter opens.
  await answerDialog(['/media/a.mp4', '/media/b.mkv']);
  await heroAction('converter');
  await routeShown(page, '/converter');
  check(
    JSON.stringify(await queued('converter')) === '["/media/a.mp4","/media/b.mkv"]',
    'the converter card queues both picked videos and opens the converter',
    JSON.stringify(await queued('converter')),
  );
  const picker = (await calls('plugin:dialog|open'))[0];
  check(
    picker.options.multiple === true &&
      picker.options.directory === false &&
      picker.options.filters[0].name === 'Converter' &&
      picker.options.filters[0].extensions.length === 32 &&
      picker.options.filters[0].extensions[0] === 'mp3',
    'the converter card asks for several files of all 32 kinds',
    JSON.stringify(picker),
  );
  await goHome();

  // The watermark card: a cancelled pick stays home; a pick of a video and a logo opens the watermark page.
  await answerDialog(null);
  await heroAction('watermark');
  await page.waitForTimeout(300);
  check(
    (await hash()) === '#/' && (await queued('watermark')).length === 0,
    'a cancelled pick changes nothing and stays home',
  );
  await answerDialog(['/media/c.mp4', '/media/logo.png']);
  await heroAction('watermark');
  await routeShown(page, '/watermark');
  check(
    JSON.stringify(await queued('watermark')) === '["/media/c.mp4","/media/logo.png"]',
    'the watermark card queues its files and opens the watermark page',
  );
  const watermarkPick = (await calls('plugin:dialog|open'))[2].options.filters[0];
  check(
    watermarkPick.name === 'Watermark' &&
      watermarkPick.extensions.join(',') ===
        'mp4,mov,mkv,avi,wmv,webm,flv,3gp,mpg,vob,ogv,jpg,png,webp,gif,apng,tiff,bmp,ico',
    'the watermark card offers videos, then images',
    JSON.stringify(watermarkPick),
  );
  await goHome();

  // The compressor card takes audio, video and images although its label says images.
  await answerDialog(['/media/song.mp3', '/media/d.mov', '/media/e.jpg']);
  await heroAction('compressor');
  await routeShown(page, '/compressor');
  check(
    (await queued('compressor')).length === 3,
    'the compressor card queues audio, video and an image and opens the compressor',
  );

  // The "common" tab: with no counts the list order; then the counts the sidebar records.
  await page.evaluate(() => localStorage.removeItem('app_store'));
  await page.goto(`${url}?lng=en#/`);
  await page.reload();
  await page.waitForSelector('[data-page="Home"]');
  const commonOrder = async () => {
    await page.click('[data-testid="tab-common"]');
    return (await page.$$eval('[data-testid="common-tool"]', (tools) => tools.map((t) => t.dataset.id))).join(',');
  };
  check(
    (await page.getAttribute('[data-testid="tab-new"]', 'aria-selected')) === 'true',
    'the "new" tab is chosen at first',
  );
  let order = await commonOrder();
  check(
    order === 'converter,compressor,watermark,denoise,metadata,myfiles',
    'with no usage counts the common tab lists the six tools in order',
    order,
  );
  for (const path of ['/watermark', '/my/files', '/watermark', '/converter', '/my/files', '/watermark']) {
    await page.evaluate((p) => (location.hash = `#${p}`), path);
    await routeShown(page, path);
  }
  await goHome();
  check(
    (await page.getAttribute('[data-testid="tab-new"]', 'aria-selected')) === 'true',
    'the chosen tab is not kept across visits',
  );
  order = await commonOrder();
  check(
    order === 'watermark,converter,compressor,denoise,metadata,myfiles',
    'after three watermark visits and one converter visit the common tab starts with them; My Files is never counted',
    order,
  );
  const counts = await page.evaluate(() => JSON.parse(localStorage.getItem('app_store')).state.usageCounts);
  check(
    JSON.stringify(counts) === '{"/watermark":3,"/converter":1}',
    "the counts come from the sidebar's recording",
    JSON.stringify(counts),
  );
  const title = await page.textContent('[data-testid="common-tool"][data-id="watermark"]');
  check(title.startsWith('Watermark'), 'a common tool shows its title', title);
  if (process.argv[2]) await page.screenshot({ path: process.argv[2] });
  await page.click('[data-testid="common-tool"][data-id="denoise"]');
  await routeShown(page, '/denoise');
  check(true, 'a common tool card opens its tool');
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  watchdog();
  await removeDir(dir);
}
process.exit(tally.finish());
