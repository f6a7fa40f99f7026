// The preview tile and players in Chromium against the in-page stand-in of the shell:
// direct play of an H.264/AAC MP4, an MKV through the live stream's chunk channel (blocks of
// a generated fragmented MP4), each fallback with its reason, a far seek restarting the
// stream, the audio preview following state events, and the tile's states.
//   node tests/e2e/preview.mjs
import { buildHarness, checker, launch, makeMedia, makeWorkDir, removeDir, serve, watchdog } from './page-harness.mjs';
import { checkOverlaysByKeyboard } from './keyboard.mjs';

const timer = watchdog(240_000, 'the preview test');
const { check, finish } = checker();
const work = await makeWorkDir('preview');
const files = makeMedia(work);
const { server, url } = await serve(await buildHarness(work));
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 900, height: 600 } });

/** Runs in the page before its scripts: the stand-in's answers for one scenario. */
function installStandIn({ files, scenario, duration }) {
  const media = (path) => `${location.origin}/media/${encodeURIComponent(path)}`;
  const streams = {
    mp4: [
      { index: 0, codec_type: 'video', codec_name: 'h264', width: 160, height: 90 },
      { index: 1, codec_type: 'audio', codec_name: 'aac' },
    ],
  };
  const probe = (path) => {
    const extension = path.split('.').pop();
    return {
      kind: 'video',
      base: { path, extension, duration, size: 1000 },
      details: { kind: 'video', details: { streams: streams.mp4 } },
    };
  };
  if (scenario === 'no-mse') delete window.MediaSource;
  if (scenario === 'buffer-init')
    MediaSource.prototype.addSourceBuffer = () => {
      throw new Error('no decoder');
    };
  window.__streamOpens = [];
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn.convertFileSrc = media;
    let stream = 0;
    const later = (fn) => setTimeout(fn, 30);
    standIn
      .handle('probe_media_info', ({ path }) => probe(path))
      .handle('video_player_close', () => null)
      .handle('video_mse_stream_close', () => {
        stream++;
        return null;
      })
      .handle('prepare_video_for_web_playback', () => {
        if (scenario === 'prepare-fails') throw '[PLAYER_PREPARE] ffmpeg failed';
        return { playPath: files.mp4, prepared: true, reason: 'transcoded' };
      })
      .handle('video_mse_stream_open', async ({ path, startSeconds, chunkChannel }) => {
        window.__streamOpens.push({ path, startSeconds });
        const mine = ++stream;
        if (scenario === 'open-fails') throw '[MSE_STREAM] ffmpeg could not start';
        if (scenario === 'stream-error' || scenario === 'prepare-fails') {
          later(() => standIn.emit('video-mse-stream-error', 'ffmpeg exited with status 1'));
          return null;
        }
        if (scenario === 'empty') {
          later(() => standIn.emit('video-mse-stream-end', null));
          return null;
        }
        const bytes = new Uint8Array(await (await fetch(media(files.fragmented))).arrayBuffer());
        later(async () => {
          for (let at = 0; at < bytes.length && mine === stream; at += 16384) {
            standIn.send(chunkChannel, bytes.slice(at, at + 16384));
            await new Promise((resolve) => setTimeout(resolve, 2));
          }
          // A partial stream stands for a long file whose first seconds were sent so far.
          if (mine === stream && scenario !== 'partial') standIn.emit('video-mse-stream-end', null);
        });
        return null;
      })
      .handle('generate_media_thumbnail', ({ requestId, path }) => {
        const answer = path.includes('gone')
          ? { requestId, result: null, error: '文件不存在: ' + path }
          : {
              requestId,
              result: {
                thumbnailPath: files.png,
                dataUrl: null,
                width: 160,
                height: 90,
                sourceWidth: 320,
                sourceHeight: 180,
              },
              error: null,
            };
        later(() => standIn.emit('media_thumbnail', answer));
        return null;
      })
      .handle('audio_player_open', () => 'audio-player-7')
      .handle('audio_player_get_duration', () => 125)
      .handle('audio_player_play', () => null)
      .handle('audio_player_pause', () => null)
      .handle('audio_player_stop', () => null)
      .handle('audio_player_seek', () => null)
      .handle('audio_player_get_position', () => 30)
      .handle('audio_player_set_volume', () => null);
  };
}

async function openPage(route, path, { scenario = 'normal', duration = 3, autoplay = true } = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(15_000);
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.addInitScript(installStandIn, { files, scenario, duration });
  const query = new URLSearchParams({ path, ...(autoplay ? { autoplay: '1' } : {}) });
  await page.goto(`${url}#/${route}?${query}`);
  return { page, close: () => page.close() };
}

const videoState = (page) =>
  page.evaluate(() => {
    const v = document.querySelector('video');
    const calls = window.__NOLU_STAND_IN_INSTANCE__.calls.map((c) => c.cmd);
    return {
      src: v?.currentSrc ?? '',
      time: v?.currentTime ?? -1,
      error: document.querySelector('[data-testid="video-error"]')?.textContent ?? '',
      opens: window.__streamOpens,
      calls,
    };
  });
const waitPlayedPast = (page, seconds) =>
  page
    .waitForFunction((s) => (document.querySelector('video')?.currentTime ?? 0) > s, seconds, { timeout: 12_000 })
    .then(
      () => true,
      () => false,
    );
const mediaUrlOf = (path) => `${url}media/${encodeURIComponent(path)}`;

async function directPlay() {
  const { page, close } = await openPage('video', files.mp4);
  const played = await waitPlayedPast(page, 0.3);
  const state = await videoState(page);
  check(
    played && state.src === mediaUrlOf(files.mp4),
    'an H.264/AAC MP4 plays directly from its address',
    JSON.stringify(state),
  );
  check(
    state.opens.length === 0 && !state.calls.includes('prepare_video_for_web_playback'),
    'direct play opens no stream and prepares no copy',
  );
  await close();
}

async function liveStream() {
  const { page, close } = await openPage('video', files.mkv, { duration: 20, scenario: 'partial' });
  const played = await waitPlayedPast(page, 0.5);
  let state = await videoState(page);
  check(
    played && state.src.startsWith('blob:') && state.error === '',
    'an MKV plays through the live stream',
    JSON.stringify(state),
  );
  check(
    state.opens.length === 1 && state.opens[0].startSeconds === 0,
    'the stream starts at 0',
    JSON.stringify(state.opens),
  );
  // The stream delivered 3 s of 20; a seek to 12 s lies outside it.
  await page.evaluate(() => {
    document.querySelector('video').currentTime = 12;
  });
  const resumed = await waitPlayedPast(page, 12.3);
  state = await videoState(page);
  check(
    resumed && state.opens.length === 2 && state.opens[1].startSeconds === 12,
    'a far seek restarts the stream there and playback goes on',
    JSON.stringify(state),
  );
  // A seek inside what was delivered needs no restart.
  await page.evaluate(() => {
    document.querySelector('video').currentTime = 12.5;
  });
  await page.waitForTimeout(300);
  check((await videoState(page)).opens.length === 2, 'a seek inside the buffer keeps the stream');
  await close();
}

async function fetchedFragments() {
  const { page, close } = await openPage('video', files.fragmented);
  const played = await waitPlayedPast(page, 0.3);
  const state = await videoState(page);
  check(
    played && state.src.startsWith('blob:') && state.opens.length === 0,
    'a compatible ".frag.mp4" is fetched into the media source',
    JSON.stringify(state),
  );
  await close();
}

const FALLBACKS = [
  ['stream-error', files.mkv, 'mse stream error: ffmpeg exited with status 1', files.mp4],
  ['open-fails', files.mkv, 'ffmpeg could not start', files.mp4],
  ['empty', files.mkv, 'mse stream ended without data', files.mp4],
  ['prepare-fails', files.mkv, 'mse stream error: ffmpeg exited with status 1 | prepare failed', files.mkv],
  ['no-mse', files.mkv, 'mse unavailable, fallback to prepare+direct', files.mp4],
  ['buffer-init', files.mkv, 'source buffer init failed: no decoder', files.mp4],
];

async function fallbacks() {
  for (const [scenario, path, reason, played] of FALLBACKS) {
    const { page, close } = await openPage('video', path, { scenario });
    await page
      .waitForFunction((r) => document.querySelector('[data-testid="video-error"]')?.textContent === r, reason, {
        timeout: 8000,
      })
      .catch(() => {});
    if (played === files.mp4) await waitPlayedPast(page, 0.2);
    const state = await videoState(page);
    check(
      state.error === reason && state.src === mediaUrlOf(played),
      `${scenario}: falls back with "${reason}"`,
      JSON.stringify(state),
    );
    await close();
  }
  // A fragmented file that cannot be fetched plays from its address with the HTTP status.
  const { page, close } = await openPage('video', `${files.fragmented}.missing.frag.mp4`);
  await page.waitForSelector('[data-testid="video-error"]', { timeout: 8000 }).catch(() => {});
  const state = await videoState(page);
  check(state.error === 'Load failed: HTTP 404', 'a failed fetch falls back with its status', JSON.stringify(state));
  await close();
}

async function audioPreview() {
  const { page, close } = await openPage('audio', '/music/song.mp3', { autoplay: false });
  await page.waitForFunction(() => document.querySelector('[data-testid="audio-duration"]')?.textContent === '2:05');
  const emit = (payload) =>
    page.evaluate((p) => window.__NOLU_STAND_IN_INSTANCE__.emit('player-state-update', p), payload);
  await emit({ instance_id: 'audio-player-7', position: 30.4, duration: 125, state: 'playing', volume: 0.8 });
  await page
    .waitForFunction(() => document.querySelector('[data-testid="audio-position"]')?.textContent === '0:30')
    .catch(() => {});
  const read = () =>
    page.evaluate(() => ({
      position: document.querySelector('[data-testid="audio-position"]').textContent,
      volume: document.querySelector('[data-testid="audio-volume"]').textContent,
      playing: !!document.querySelector('button[aria-label="Pause"]'),
    }));
  let shown = await read();
  check(
    shown.position === '0:30' && shown.volume === '80%' && shown.playing,
    'the audio preview follows the state events',
    JSON.stringify(shown),
  );
  await emit({ instance_id: 'audio-player-6', position: 99, duration: 300, state: 'paused', volume: 0 });
  await page.waitForTimeout(200);
  shown = await read();
  check(
    shown.position === '0:30' && shown.playing,
    'an event of another player instance changes nothing',
    JSON.stringify(shown),
  );
  await page.locator('input[aria-label="Volume"]').fill('150');
  await page.waitForTimeout(100);
  const volumes = await page.evaluate(() =>
    window.__NOLU_STAND_IN_INSTANCE__.calls
      .filter((c) => c.cmd === 'audio_player_set_volume')
      .map((c) => c.args.volume),
  );
  check(
    volumes.at(-1) === 1.5 && (await read()).volume === '150%',
    'the volume slider at 150 sends 1.5',
    JSON.stringify(volumes),
  );
  await close();
}

async function tiles() {
  let { page, close } = await openPage('tile', files.mkv, { autoplay: false });
  const img = page.locator('[data-testid="media-thumbnail"] img');
  await img.waitFor();
  check(
    (await img.getAttribute('title')) === 'Media (160x90)' && (await img.getAttribute('src')) === mediaUrlOf(files.png),
    'a tile shows its thumbnail with the thumbnail size',
  );
  const asked = await page.evaluate(
    () => window.__NOLU_STAND_IN_INSTANCE__.calls.find((c) => c.cmd === 'generate_media_thumbnail').args.options,
  );
  check(
    JSON.stringify(asked) === '{"width":160,"height":90,"fitMode":"cover"}',
    'thumbnails are asked at 160x90 cover',
    JSON.stringify(asked),
  );
  await page.click('[data-testid="media-thumbnail"]');
  check((await page.locator('[role="dialog"] video').count()) === 1, 'clicking a video tile opens the video preview');
  await page.click('button[aria-label="Close"]');
  check((await page.locator('[role="dialog"]').count()) === 0, 'closing the dialog removes the player');
  await checkOverlaysByKeyboard(page, check, [
    { kind: 'dialog', name: 'the preview of a tile', opener: '[data-testid="media-thumbnail"]' },
  ]);
  await close();

  ({ page, close } = await openPage('tile', '/gone/clip.mp4', { autoplay: false }));
  await page.waitForSelector('[data-testid="tile-missing"]').catch(() => {});
  await page.click('[data-testid="media-thumbnail"]');
  check(
    (await page.textContent('[data-testid="media-thumbnail"]')) === 'File deleted' &&
      (await page.locator('[role="dialog"]').count()) === 0,
    'a missing file shows "File deleted" and opens nothing',
  );
  await close();

  ({ page, close } = await openPage('tile', '/a/photo.heic', { autoplay: false }));
  await page.click('[data-testid="media-thumbnail"]');
  const calls = await page.evaluate(() => (window.__NOLU_STAND_IN_INSTANCE__?.calls ?? []).map((c) => c.cmd));
  check(
    (await page.textContent('[data-testid="media-thumbnail"]')) === 'Format not supported' &&
      !calls.includes('generate_media_thumbnail') &&
      (await page.locator('[role="dialog"]').count()) === 0,
    'a ".heic" tile (no page takes it) is unsupported and asks for nothing',
  );
  await close();

  ({ page, close } = await openPage('image', files.png, { autoplay: false }));
  for (let i = 0; i < 20; i++) await page.click('button[aria-label="Zoom in"]', { force: true });
  await page.click('button[aria-label="Rotate"]');
  const style = await page.locator('[data-testid="image-preview"] img').getAttribute('style');
  check(
    (await page.textContent('[data-testid="image-zoom"]')) === '500%' && style.includes('scale(5) rotate(90deg)'),
    'the image zooms up to 500 % and rotates',
    style,
  );
  await close();
}

try {
  for (const part of [directPlay, liveStream, fetchedFragments, fallbacks, audioPreview, tiles]) {
    const started = Date.now();
    await part();
    console.log(`-- ${part.name}: ${Date.now() - started} ms`);
  }
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  timer();
  await removeDir(work);
}
process.exit(finish());
