// The whole road as a user meets it, in the program itself (`nolu`, not the app host): files go
// in through GTK's own file dialogs (typed with xdotool) and through a real XDND drag from
// nolu-window-drag-source; every output comes out of the real queue and is checked with
// ffprobe, then found in Tasks and My Files.
//
//   node acceptance_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu> \
//     --drag-source <nolu-window-drag-source> --lang en|zh --out <screenshot folder>
//
// One session per language: converter (MP4 → MKV, WAV → MP3, WAV → FLAC, PNG → WebP,
// WebM → MP4, clip → GIF and APNG), compressor (a video, a JPEG, and a larger video cancelled
// while it runs), noise reduction of a noisy WAV, a text mark on a picture and an image mark on
// a video, a re-tagged MP3, Tasks and My Files (a video preview, an audio file played), and the
// log export. A screenshot of each step goes to <out>/acceptance/<lang>/.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import {
  checker,
  click,
  ffmpeg,
  makeHome,
  navigate,
  option,
  removeHome,
  sleep,
  startWindow,
  waitFor,
  waitForFile,
  waitForFrame,
  waitInPage,
} from './window_driver.mjs';
import { NativeInput } from './native_input.mjs';

const FPS = 25;
const FRAME_S = 1 / FPS;

function probe(file) {
  try {
    return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file], { timeout: 30_000 }));
  } catch {
    return null;
  }
}

// Clips of 160x90 at 25 fps, one or two seconds; one larger clip that takes a while to compress.
function makeMedia(home) {
  const dir = (name) => {
    const path = join(home, 'media', name);
    mkdirSync(path, { recursive: true });
    return path;
  };
  const picture = (seconds, size = '160x90') => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${FPS}:duration=${seconds}`];
  const tone = (seconds, hz = 440) => ['-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}`];
  const h264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart'];
  const convert = dir('convert');
  const compress = dir('compress');
  const loose = dir('loose');
  const m = {
    convert,
    compress,
    clip: join(convert, 'clip.mp4'),
    wavMp3: join(convert, 'tone.wav'),
    wavFlac: join(convert, 'voice.wav'),
    png: join(convert, 'still.png'),
    webm: join(loose, 'web.webm'),
    gifClip: join(loose, 'moving.mp4'),
    apngClip: join(loose, 'spinning.mp4'),
    video: join(compress, 'film.mp4'),
    jpeg: join(compress, 'photo.jpg'),
    big: join(loose, 'large.mp4'),
    noisy: join(loose, 'noisy.wav'),
    picture: join(loose, 'poster.png'),
    markVideo: join(loose, 'scene.mp4'),
    logo: join(loose, 'logo.png'),
    song: join(loose, 'song.mp3'),
  };
  ffmpeg([...picture(2), ...tone(2), ...h264, m.clip]);
  ffmpeg([...tone(1, 330), '-ar', '44100', m.wavMp3]);
  ffmpeg([...tone(1, 550), '-ar', '48000', '-ac', '2', m.wavFlac]);
  ffmpeg([...picture(1, '320x180'), '-frames:v', '1', m.png]);
  ffmpeg([...picture(1), ...tone(1), '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest', m.webm]);
  ffmpeg([...picture(1), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', m.gifClip]);
  ffmpeg([...picture(1), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', m.apngClip]);
  ffmpeg([...picture(2), ...tone(2), ...h264, m.video]);
  ffmpeg([...picture(1, '640x360'), '-frames:v', '1', '-q:v', '2', m.jpeg]);
  // Large enough that its compression is still running when it is cancelled.
  ffmpeg([...picture(10, '1280x720'), ...tone(10), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-shortest', m.big]);
  ffmpeg([...tone(2), '-f', 'lavfi', '-i', 'anoisesrc=d=2:c=white:a=0.3', '-filter_complex', 'amix=inputs=2:duration=shortest',
    '-ar', '44100', m.noisy]);
  ffmpeg([...picture(1, '320x180'), '-frames:v', '1', m.picture]);
  ffmpeg([...picture(2), ...tone(2), ...h264, m.markVideo]);
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:size=48x24', '-frames:v', '1', m.logo]);
  ffmpeg([...tone(2, 660), '-ar', '44100', '-c:a', 'libmp3lame', '-b:a', '128k', '-metadata', 'title=Old title', m.song]);
  return m;
}

const duration = (info) => Number(info?.format?.duration);

// What a player gets: the decoded sound's length (an MP3's encoder delay, which the
// container's duration counts, is skipped by the decoder) and the number of pictures.
function decodedAudioSeconds(file) {
  try {
    const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '8000', '-f', 's16le', '-'],
      { maxBuffer: 64 << 20, timeout: 30_000 });
    return pcm.length / 2 / 8000;
  } catch {
    return NaN;
  }
}

function decodedFrames(file) {
  try {
    const text = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames',
      '-of', 'csv=p=0', file], { encoding: 'utf8', timeout: 30_000 });
    return Number(text.trim());
  } catch {
    return NaN;
  }
}

// An animation's length: the sum of its pictures' delays (an APNG file states no duration).
function animationSeconds(file) {
  try {
    const frames = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_frames', '-of', 'json', file],
      { encoding: 'utf8', maxBuffer: 16 << 20, timeout: 30_000 })).frames;
    return frames.reduce((sum, f) => sum + Number(f.duration_time ?? f.pkt_duration_time ?? 0), 0);
  } catch {
    return NaN;
  }
}

// One audio frame of the common encoders (1152 samples at 44.1 kHz), and one picture.
const AUDIO_FRAME_S = 0.027;
const streamTypes = (info) => (info?.streams ?? []).map((s) => s.codec_type).sort().join('+');

class Suite {
  constructor({ win, check, lang, shots, dragSource, home, media }) {
    Object.assign(this, { win, check, lang, shots, dragSource, home, media });
    this.driver = win.driver;
    this.x = new NativeInput(shots);
    this.step = 0;
    this.outputs = [];  // { path, kind: 'video'|'audio'|'image', name }
  }

  async shot(name) {
    this.step += 1;
    await this.driver.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await new Promise((r) => setTimeout(r, 250));`).catch(() => {});
    mkdirSync(this.shots, { recursive: true });
    writeFileSync(join(this.shots, `${String(this.step).padStart(2, '0')}-${name}.png`), await this.driver.screenshot());
  }

  out(name) {
    const path = join(this.home, 'out', name);
    mkdirSync(path, { recursive: true });
    return path;
  }

  /** Sets a tool page's output folder through the native folder dialog. */
  async outputFolder(folder) {
    await click(this.driver, '[data-testid="output-folder"]');
    const answered = await this.x.chooseFolder(folder);
    const shown = await waitInPage(this.driver,
      `const e = document.querySelector('[data-testid="output-folder"]'); return e && e.textContent.endsWith(args[0]) ? true : null;`,
      [folder.slice(-6)], 10_000);
    return answered && shown === true;
  }

  async rowsOf(testId) {
    return this.driver.execute(`return [...document.querySelectorAll('[data-testid="' + arguments[0] + '"]')].map((r) => r.dataset.path);`, [testId]);
  }

  async waitRows(testId, paths, timeout = 30_000) {
    return (await waitInPage(this.driver, `
      const have = [...document.querySelectorAll('[data-testid="' + args[0] + '"]')].map((r) => r.dataset.path);
      return args[1].every((p) => have.includes(p)) ? true : null;`, [testId, paths], timeout)) === true;
  }

  /**
   * Follows the rows of `testId` for `paths` until each has ended: every status and progress
   * seen on the way, and the last one. The page's progress is what the job's events say.
   */
  async followRows(testId, paths, timeout = 120_000) {
    const answer = await this.driver.run(`
      const [testId, paths, timeout] = args;
      const seen = Object.fromEntries(paths.map((p) => [p, { statuses: [], progress: [] }]));
      const end = Date.now() + timeout;
      const ended = (s) => s === 'finished' || s === 'error' || s === 'cancelled' || s === 'unsupported';
      for (;;) {
        let all = true;
        for (const p of paths) {
          const row = [...document.querySelectorAll('[data-testid="' + testId + '"]')].find((r) => r.dataset.path === p);
          const status = row ? row.dataset.status : 'missing';
          const record = seen[p];
          if (record.statuses[record.statuses.length - 1] !== status) record.statuses.push(status);
          const shown = row && row.querySelector('[data-testid="status-progress"]');
          const value = shown ? parseInt(shown.textContent, 10) : NaN;
          if (!Number.isNaN(value) && record.progress[record.progress.length - 1] !== value) record.progress.push(value);
          if (!ended(status)) all = false;
        }
        if (all || Date.now() > end) return seen;
        await new Promise((r) => setTimeout(r, 100));
      }`, [testId, paths, timeout - 5000], timeout);
    return answer.ok ?? {};
  }

  checkFollowed(followed, path) {
    const record = followed[path] ?? { statuses: [], progress: [] };
    const last = record.statuses[record.statuses.length - 1];
    const rising = record.progress.every((v, i, all) => i === 0 || v >= all[i - 1]);
    this.check(last === 'finished' && rising && record.progress.every((v) => v >= 0 && v <= 100),
      `the row of ${basename(path)} runs to its end`, JSON.stringify(record));
  }

  /** ffprobe: the streams, the duration within `tolerance` of `seconds`, a size above zero. */
  checkOutput(path, { streams, source, seconds, tolerance = FRAME_S, codec, width, height, format }) {
    const size = existsSync(path) ? statSync(path).size : 0;
    const info = probe(path);
    const problems = [];
    if (size <= 0) problems.push(`empty or missing (the folder holds ${existsSync(dirname(path)) ? readdirSync(dirname(path)).join(', ') : 'nothing'})`);
    if (!info) problems.push('ffprobe cannot read it');
    if (info && streamTypes(info) !== streams) problems.push(`streams ${streamTypes(info)}`);
    const length = codec === 'gif' || codec === 'apng' ? animationSeconds(path) : duration(info);
    if (info && seconds !== undefined && !(Math.abs(length - seconds) <= tolerance + 1e-6))
      problems.push(`duration ${length} (wanted ${seconds} ± ${tolerance.toFixed(3)})`);
    // A moving source keeps its length: its sound within one audio frame, its pictures within one.
    const timed = source && seconds === undefined;
    if (info && timed && streams.includes('audio')) {
      const [got, want] = [decodedAudioSeconds(path), decodedAudioSeconds(source)];
      if (!(Math.abs(got - want) <= AUDIO_FRAME_S)) problems.push(`sound of ${got.toFixed(3)} s (source ${want.toFixed(3)} s)`);
    }
    if (info && timed && streams.includes('video') && !codec?.match(/gif|apng|webp|mjpeg|png/)) {
      const [got, want] = [decodedFrames(path), decodedFrames(source)];
      if (!(Math.abs(got - want) <= 1)) problems.push(`${got} pictures (source ${want})`);
    }
    if (info && codec && !info.streams.some((s) => s.codec_name === codec)) problems.push(`codecs ${info.streams.map((s) => s.codec_name)}`);
    if (info && width && !info.streams.some((s) => s.width === width && s.height === height)) problems.push('picture size');
    if (info && format && !String(info.format.format_name).split(',').includes(format)) problems.push(`format ${info.format.format_name}`);
    this.check(problems.length === 0, `ffprobe: ${basename(path)} (${streams}${codec ? `, ${codec}` : ''})`, problems.join('; '));
    return info;
  }

  async chooseRowFormat(path, tab, format) {
    const row = `[data-testid="converter-row"][data-path="${path}"]`;
    const ready = await waitInPage(this.driver, `const b = document.querySelector(args[0]); return b && !b.disabled ? true : null;`,
      [`${row} [data-testid="row-convert"]`]);
    if (ready !== true) return false;
    await click(this.driver, `${row} [data-testid="row-format"]`);
    await click(this.driver, `[data-testid="row-format-dialog"] [data-tab="${tab}"]`);
    const offered = await waitFor(this.driver, `[data-testid="row-format-dialog"] [data-format="${format}"]`, 5000);
    if (offered === null) {
      await this.x.keys('Escape');
      return false;
    }
    await click(this.driver, `[data-testid="row-format-dialog"] [data-format="${format}"]`);
    return (await waitInPage(this.driver, `return document.querySelector('[data-testid="row-format-dialog"]') ? null : true;`)) === true;
  }

  async language() {
    await this.driver.execute(
      `window.__nolu_old_page = true; localStorage.setItem('nolu_lng', arguments[0]); location.hash = '#/'; location.reload();`,
      [this.lang]);
    // The reload begins a moment later, and the old page still speaks the old language: read
    // only the new document, and give its strings time to arrive.
    const reloaded = (await waitInPage(this.driver, `return window.__nolu_old_page ? null : true;`)) === true;
    const framed = reloaded && (await waitForFrame(this.driver));
    const spoken = `
      const nav = document.querySelector('nav') || document.body;
      const text = nav.textContent.trim();
      return text ? (/[\\u4e00-\\u9fff]/.test(text) ? 'zh' : 'en') : null;`;
    let lang = await waitInPage(this.driver, `const lang = (() => { ${spoken} })(); return lang === args[0] ? lang : null;`,
      [this.lang], 10000);
    if (lang === null) lang = await waitInPage(this.driver, spoken);
    this.check(framed && lang === this.lang, `the page speaks ${this.lang}`, `${lang}${reloaded ? '' : ', the page did not reload'}`);
    await this.shot('home');
  }

  async converter() {
    const m = this.media;
    const out = this.out('converted');
    this.check(await navigate(this.driver, '/converter', 'Converter'), 'the converter shows');
    this.check(await this.outputFolder(out), 'the converter\'s output folder is chosen in the native folder dialog');
    await click(this.driver, '[data-testid="add-files"]');
    this.check(await this.x.pickAll(m.convert), 'four files are picked in the native file dialog with Ctrl+A');
    const picked = [m.clip, m.wavMp3, m.wavFlac, m.png];
    this.check(await this.waitRows('converter-row', picked), 'the picked files become converter rows', JSON.stringify(await this.rowsOf('converter-row')));
    const dragged = [m.webm, m.gifClip, m.apngClip];
    const drop = await this.x.drag(this.dragSource, dragged);
    this.check(drop === 'dropped' && (await this.waitRows('converter-row', dragged)), 'three files dragged onto the window become rows',
      `${drop} ${JSON.stringify(await this.rowsOf('converter-row'))}`);
    await this.shot('converter-added');
    const targets = [
      [m.clip, 'video', 'mkv'], [m.wavMp3, 'audio', 'mp3'], [m.wavFlac, 'audio', 'flac'], [m.png, 'image', 'webp'],
      [m.webm, 'video', 'mp4'], [m.gifClip, 'image', 'gif'], [m.apngClip, 'image', 'apng'],
    ];
    const chosen = [];
    for (const [path, tab, format] of targets) {
      const ok = await this.chooseRowFormat(path, tab, format);
      this.check(ok, `${basename(path)} is set to ${format.toUpperCase()}`);
      if (ok) chosen.push(path);
    }
    await this.shot('converter-formats');
    await click(this.driver, '[data-testid="convert-all"]');
    const followed = await this.followRows('converter-row', chosen);
    for (const path of chosen) this.checkFollowed(followed, path);
    await this.shot('converter-finished');
    const at = (name) => join(out, name);
    const results = [
      [m.clip, at('clip.mkv'), { streams: 'audio+video', source: m.clip, format: 'matroska', codec: 'h264' }, 'video'],
      [m.wavMp3, at('tone.mp3'), { streams: 'audio', source: m.wavMp3, tolerance: 0.03, codec: 'mp3' }, 'audio'],
      [m.wavFlac, at('voice.flac'), { streams: 'audio', source: m.wavFlac, tolerance: 0.001, codec: 'flac' }, 'audio'],
      [m.png, at('still.webp'), { streams: 'video', codec: 'webp', width: 320, height: 180 }, 'image'],
      [m.webm, at('web.mp4'), { streams: 'audio+video', source: m.webm, format: 'mp4' }, 'video'],
      [m.gifClip, at('moving.gif'), { streams: 'video', source: m.gifClip, seconds: 1, tolerance: 0.1, codec: 'gif' }, 'image'],
      [m.apngClip, at('spinning.png'), { streams: 'video', source: m.apngClip, seconds: 1, tolerance: 0.1, codec: 'apng' }, 'image'],
    ];
    for (const [source, path, expected, kind] of results) {
      if (!chosen.includes(source)) continue;
      await waitForFile(path, 20_000);
      this.checkOutput(path, expected);
      this.outputs.push({ path, kind, source });
    }
  }

  async compressor() {
    const m = this.media;
    const out = this.out('compressed');
    this.check(await navigate(this.driver, '/compressor', 'Compressor'), 'the compressor shows');
    this.check(await this.outputFolder(out), 'the compressor\'s output folder is chosen in the native folder dialog');
    await click(this.driver, '[data-testid="add-files"]');
    this.check(await this.x.pickAll(m.compress), 'a video and a JPEG are picked in the native file dialog');
    this.check(await this.waitRows('compressor-row', [m.video, m.jpeg]), 'they become compressor rows');
    await waitInPage(this.driver, `return [...document.querySelectorAll('[data-testid="compressor-row"] [data-testid="row-start"]')]
      .every((b) => !b.disabled) ? true : null;`);
    await click(this.driver, '[data-testid="start-all"]');
    const followed = await this.followRows('compressor-row', [m.video, m.jpeg]);
    this.checkFollowed(followed, m.video);
    this.checkFollowed(followed, m.jpeg);
    await this.shot('compressor-finished');
    const video = join(out, 'film.mp4');
    const photo = join(out, 'photo.jpg');
    await waitForFile(video, 20_000);
    this.checkOutput(video, { streams: 'audio+video', source: m.video, codec: 'h264' });
    const jpeg = this.checkOutput(photo, { streams: 'video', codec: 'mjpeg', width: 640, height: 360 });
    this.check(jpeg && statSync(photo).size < statSync(m.jpeg).size, 'the compressed JPEG is smaller than its source',
      `${existsSync(photo) ? statSync(photo).size : 0} < ${statSync(m.jpeg).size}`);
    this.outputs.push({ path: video, kind: 'video', source: m.video }, { path: photo, kind: 'image', source: m.jpeg });

    // The larger clip, its whole path typed into the dialog; cancelled while it runs.
    await click(this.driver, '[data-testid="add-files"]');
    this.check(await this.x.pickFile(m.big), 'a larger video is picked by typing its path in the native file dialog');
    const row = `[data-testid="compressor-row"][data-path="${m.big}"]`;
    this.check(await this.waitRows('compressor-row', [m.big]), 'it becomes a compressor row');
    await waitInPage(this.driver, `const b = document.querySelector(args[0]); return b && !b.disabled ? true : null;`, [`${row} [data-testid="row-start"]`]);
    await click(this.driver, `${row} [data-testid="row-start"]`);
    const running = await waitInPage(this.driver, `const r = document.querySelector(args[0]); return r && r.dataset.status === 'processing' ? true : null;`,
      [row], 30_000);
    // Cancelled at once, while it runs; the picture is taken after the click.
    await click(this.driver, `${row} [data-testid="row-delete"]`);
    this.check(running === true, 'the larger compression is running');
    await this.shot('compressor-cancelling');
    const cancelled = await waitInPage(this.driver, `const r = document.querySelector(args[0]); return r && r.dataset.status !== 'processing' ? r.dataset.status : null;`,
      [row], 30_000);
    // A cancelled row goes back to idle, ready to be started again; the history keeps the cancellation.
    this.check(cancelled === 'idle', 'the running compression stops when cancelled', String(cancelled));
    await sleep(1500);
    const left = readdirSync(out).filter((name) => name.includes('large'));
    this.check(left.length === 0, 'the cancelled compression left no file behind', JSON.stringify(left));
    this.cancelledName = 'large';
    await this.shot('compressor-cancelled');
  }

  async denoise() {
    const m = this.media;
    const out = this.out('denoised');
    this.check(await navigate(this.driver, '/denoise', 'Denoise'), 'the noise reduction page shows');
    this.check(await this.outputFolder(out), 'its output folder is chosen in the native folder dialog');
    const drop = await this.x.drag(this.dragSource, [m.noisy]);
    this.check(drop === 'dropped' && (await this.waitRows('denoise-row', [m.noisy])), 'a noisy WAV dragged onto the window becomes a row', drop);
    await click(this.driver, '[data-testid="start-all"]');
    const followed = await this.followRows('denoise-row', [m.noisy]);
    this.checkFollowed(followed, m.noisy);
    const path = join(out, 'noisy.wav');
    await waitForFile(path, 20_000);
    this.checkOutput(path, { streams: 'audio', source: m.noisy, tolerance: 0.03 });
    this.outputs.push({ path, kind: 'audio', source: m.noisy });
    await this.shot('denoise-finished');
  }

  async watermark() {
    const m = this.media;
    // The watermark page writes into the folder the other tools chose last.
    const out = join(this.home, 'out', 'denoised');
    this.check(await navigate(this.driver, '/watermark', 'Watermark'), 'the watermark page shows');
    await click(this.driver, '[data-testid="upload-panel"]');
    this.check(await this.x.pickFile(m.picture), 'a picture is picked in the native file dialog');
    const shown = await waitInPage(this.driver, `const img = document.querySelector('[data-testid="watermark-preview"] img');
      return img && img.naturalWidth > 0 ? true : null;`);
    this.check(shown === true, 'the picture shows in the watermark preview');
    await this.shot('watermark-text');
    await click(this.driver, '[data-testid="start-task"]');
    const marked = join(out, 'poster_watermarked.png');
    this.check((await waitForFile(marked, 60_000)) !== null, 'the picture with the text mark is written', marked);
    this.checkOutput(marked, { streams: 'video', width: 320, height: 180 });
    this.outputs.push({ path: marked, kind: 'image', source: m.picture });

    await waitInPage(this.driver, `const b = document.querySelector('[data-testid="reselect"]'); return b && !b.disabled ? true : null;`);
    await click(this.driver, '[data-testid="reselect"]');
    // Reselecting empties the batch; the drop zone takes the next file.
    await waitFor(this.driver, '[data-testid="upload-panel"]', 10_000);
    const pickedVideo = await this.x.pickFileAfter(() => click(this.driver, '[data-testid="upload-panel"]'), m.markVideo);
    this.check(pickedVideo, 'a video is picked in the native file dialog');
    await waitInPage(this.driver, `const img = document.querySelector('[data-testid="watermark-preview"] img');
      return img && img.naturalWidth > 0 && img.currentSrc && true ? true : null;`);
    await click(this.driver, '[data-testid="watermark-settings"]');
    const tab = await waitInPage(this.driver, `
      const tabs = [...document.querySelectorAll('[role="tab"]')];
      if (tabs.length < 2) return null;
      tabs.forEach((t) => t.removeAttribute('data-window-target'));
      tabs[1].setAttribute('data-window-target', 'tab');
      return true;`);
    if (tab) await click(this.driver, '[data-window-target="tab"]');
    await waitFor(this.driver, '[data-testid="watermark-image-picker"]', 5000);
    await click(this.driver, '[data-testid="watermark-image-picker"]');
    this.check(await this.x.pickFile(m.logo), 'the mark picture is picked in the native file dialog');
    const picked = await waitInPage(this.driver, `const b = document.querySelector('[data-testid="watermark-image-picker"]');
      return b && b.textContent.includes('logo.png') ? true : null;`, [], 10_000);
    this.check(picked === true, 'the image mark is chosen');
    await this.shot('watermark-image');
    // Escape closes the settings, as a user would close them.
    await this.x.keysToWindow('Escape');
    await waitInPage(this.driver, `return document.querySelector('[data-testid="watermark-image-picker"]') ? null : true;`, [], 5000);
    await click(this.driver, '[data-testid="start-task"]');
    const video = join(out, 'scene_watermarked.mp4');
    this.check((await waitForFile(video, 90_000)) !== null, 'the video with the image mark is written', video);
    await sleep(500);
    this.checkOutput(video, { streams: 'audio+video', source: m.markVideo, width: 160, height: 90 });
    const red = execFileSync('ffmpeg', ['-v', 'error', '-ss', '0.5', '-i', video, '-frames:v', '1', '-vf', 'scale=160:90', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
      { maxBuffer: 1 << 20 });
    let reddish = 0;
    for (let i = 0; i + 2 < red.length; i += 3) if (red[i] > 180 && red[i + 1] < 80 && red[i + 2] < 80) reddish += 1;
    this.check(reddish > 50, 'the red mark shows in the video\'s pictures', `${reddish} red pixels`);
    this.outputs.push({ path: video, kind: 'video', source: m.markVideo });
    await this.shot('watermark-finished');
  }

  async metadata() {
    const m = this.media;
    this.check(await navigate(this.driver, '/metadata', 'Metadata'), 'the metadata editor shows');
    const drop = await this.x.drag(this.dragSource, [m.song]);
    const loaded = await waitInPage(this.driver, `const i = document.querySelector('input[name="title"]'); return i && i.value ? i.value : null;`);
    this.check(drop === 'dropped' && loaded === 'Old title', 'an MP3 dragged onto the window loads its tags', `${drop} ${loaded}`);
    const field = await this.driver.request('POST', this.driver.s('/element'), { using: 'css selector', value: 'input[name="title"]' });
    const id = Object.values(field)[0];
    await this.driver.request('POST', this.driver.s(`/element/${id}/clear`), {});
    await this.driver.request('POST', this.driver.s(`/element/${id}/value`), { text: 'New title' });
    const copy = join(this.out('tagged'), 'song-tagged.mp3');
    await click(this.driver, '[data-testid="save-as-copy"]');
    this.check(await this.x.saveAs(copy), 'the copy is named in the native save dialog');
    this.check((await waitForFile(copy, 20_000)) !== null, 'the re-tagged copy is written', copy);
    const info = this.checkOutput(copy, { streams: 'audio', source: m.song, tolerance: 0.001, codec: 'mp3' });
    this.check(info?.format?.tags?.title === 'New title' && probe(m.song)?.format?.tags?.title === 'Old title',
      'the copy carries the new title and the source keeps its own', JSON.stringify(info?.format?.tags));
    await this.shot('metadata-saved');
  }

  async tasks() {
    this.check(await navigate(this.driver, '/tasks', 'Tasks'), 'the Tasks page shows');
    const names = this.outputs.map((o) => [basename(o.path), basename(o.source)]);
    const seen = [];
    for (let page = 0; page < 4; page++) {
      await waitFor(this.driver, '[data-testid="task-row"]');
      await sleep(300);
      seen.push(...(await this.driver.execute(`return [...document.querySelectorAll('[data-testid="task-row"]')].map((r) => ({
        text: r.textContent, status: (r.querySelector('[data-status]') || {}).dataset?.status }));`)));
      if (page === 0) await this.shot('tasks');
      const next = await this.driver.execute(`
        const pager = document.querySelector('[data-testid="tasks-page"]').parentElement;
        const buttons = [...pager.querySelectorAll('button')];
        const next = buttons[buttons.length - 1];
        if (!next || next.disabled) return false;
        next.setAttribute('data-window-target', 'next');
        return true;`);
      if (!next) break;
      const first = seen[seen.length - 1]?.text;
      await click(this.driver, '[data-window-target="next"]');
      await waitInPage(this.driver, `const rows = document.querySelectorAll('[data-testid="task-row"]');
        return rows.length && rows[rows.length - 1].textContent !== args[0] ? true : null;`, [first], 10_000);
    }
    const stem = (name) => name.replace(/\.[^.]+$/, '');
    for (const [name, source] of names) {
      const row = seen.find((r) => (r.text.includes(stem(name)) || r.text.includes(stem(source))) && r.status === 'finished');
      this.check(row !== undefined, `Tasks lists the finished task of ${name}`, JSON.stringify(seen.map((r) => r.text)));
    }
    this.check(seen.some((r) => r.text.includes(this.cancelledName) && r.status === 'cancelled'), 'Tasks lists the cancelled compression',
      JSON.stringify(seen.filter((r) => r.text.includes(this.cancelledName))));
  }

  async myFiles() {
    this.check(await navigate(this.driver, '/my/files', 'MyFiles'), 'My Files shows');
    await waitFor(this.driver, '[data-testid="file-card"]');
    for (let i = 0; i < 5; i++) {
      const more = await this.driver.execute(`return !document.querySelector('[data-testid="myfiles-loaded-all"]');`);
      if (!more) break;
      await this.driver.execute(`const b = [...document.querySelectorAll('button')].find((x) => x.closest('.mt-6')); if (b) b.click();`);
      await sleep(800);
    }
    const cards = await waitInPage(this.driver, `
      const cards = [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => {
        const tile = c.querySelector('[data-testid="media-thumbnail"]');
        const img = tile && tile.querySelector('img');
        return { title: tile ? tile.getAttribute('title') || '' : '', shown: !!(img && img.complete && img.naturalWidth > 0) };
      });
      const wanted = args[0];
      const pictures = cards.filter((c) => wanted.some((w) => w.visual && c.title.includes(w.name)));
      return pictures.length && pictures.every((c) => c.shown) ? cards : null;`,
    [this.outputs.map((o) => ({ name: basename(o.path).replace(/\.[^.]+$/, ''), visual: o.kind !== 'audio' }))], 30_000)
      ?? (await this.driver.execute(`return [...document.querySelectorAll('[data-testid="file-card"] [data-testid="media-thumbnail"]')]
        .map((t) => ({ title: t.getAttribute('title') || '', shown: !!(t.querySelector('img') && t.querySelector('img').naturalWidth) }));`));
    await this.shot('myfiles');
    for (const output of this.outputs) {
      const name = basename(output.path);
      const card = cards.find((c) => c.title.includes(name.replace(/\.[^.]+$/, '')) && (c.title.includes(name) || true));
      this.check(card !== undefined && (output.kind === 'audio' || card.shown), `My Files shows ${name}${output.kind === 'audio' ? '' : ' with its preview picture'}`,
        JSON.stringify(card));
    }
    await this.previewVideo('web.mp4');
    await this.playAudio('tone.mp3');
  }

  async openCard(name) {
    const marked = await waitInPage(this.driver, `
      const tiles = [...document.querySelectorAll('[data-testid="file-card"] [data-testid="media-thumbnail"]')];
      const tile = tiles.find((t) => t.getAttribute('title') === args[0]) ?? tiles.find((t) => (t.getAttribute('title') || '').includes(args[0]));
      if (!tile) return null;
      document.querySelectorAll('[data-window-target]').forEach((e) => e.removeAttribute('data-window-target'));
      tile.setAttribute('data-window-target', 'card');
      return true;`, [name]);
    if (!marked) return false;
    await click(this.driver, '[data-window-target="card"]');
    return true;
  }

  /**
   * Opens the preview of the card titled `name` (its file name); the title of the dialog that came up ('' for
   * none). A click that lands while the list renders again can miss its card or hit another
   * one (on a busy machine more than once): a dialog of another card is closed and the card
   * opened again.
   */
  async openPreview(name) {
    const shown = `const d = document.querySelector('[data-testid="preview-dialog"] [role="dialog"]');
      if (!d) return null;
      const title = document.getElementById(d.getAttribute('aria-labelledby') || '');
      return title ? title.textContent : '';`;
    let title = '';
    for (let attempt = 0; attempt < 3; ++attempt) {
      if (!(await this.openCard(name))) return '';
      title = (await waitInPage(this.driver, shown, [], 8000)) ?? '';
      if (title === name) return title;
      console.log(`info: the click on the card of ${name} opened ${title ? `the preview of ${title}` : 'nothing'}`);
      if (title === '') continue;
      await this.x.keys('Escape');
      await waitInPage(this.driver, `return document.querySelector('[data-testid="preview-dialog"]') ? null : true;`, [], 5000);
    }
    return title;
  }

  async previewVideo(name) {
    const opened = await this.openPreview(name);
    if (opened !== name) return this.check(false, `the preview of ${name} plays`, `the dialog that opened: ${JSON.stringify(opened)}`);
    const played = await this.driver.run(`
      const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await new Promise((r) => setTimeout(r, 100)); return test(); };
      const video = () => document.querySelector('[data-testid="preview-dialog"] video');
      await until(() => video() && video().readyState >= 1, 45000);
      const v = video();
      if (!v) return { error: document.querySelector('[data-testid="preview-dialog"]') ? 'no video in the preview dialog' : 'no preview dialog' };
      v.muted = true;
      await v.play().catch(() => {});
      const advanced = await until(() => v.currentTime > 0.3, 15000);
      return { advanced, time: v.currentTime, width: v.videoWidth };`, [], 75_000);
    const result = played.ok ?? { error: played.err };
    this.check(result.advanced === true && result.width === 160, `the preview of ${name} plays`, JSON.stringify(result));
    await this.shot('preview-video');
    await this.x.keys('Escape');
    await this.driver.execute(`const d = document.querySelector('[data-testid="preview-dialog"]'); if (d) d.click();`);
  }

  async playAudio(name) {
    const opened = await this.openPreview(name);
    const panel = opened === name ? await waitFor(this.driver, '[data-testid="audio-preview"]', 15_000) : null;
    this.check(panel !== null, `the audio player opens for ${name}`, `the dialog that opened: ${JSON.stringify(opened)}`);
    const state = await waitInPage(this.driver, `
      const pos = document.querySelector('[data-testid="audio-position"]');
      const dur = document.querySelector('[data-testid="audio-duration"]');
      const error = document.querySelector('[data-testid="audio-error"]');
      if (error) return { error: error.textContent };
      if (!pos || !dur) return null;
      if (!window.__acceptanceStarted) {
        const play = [...document.querySelectorAll('[data-testid="audio-preview"] button')].find((b) => /播放|Play/i.test(b.getAttribute('aria-label') || ''));
        if (play && !play.disabled) { play.click(); window.__acceptanceStarted = true; }
        return null;
      }
      return pos.textContent !== '00:00' && pos.textContent !== '0:00' ? { position: pos.textContent, duration: dur.textContent } : null;`,
    [], 20_000);
    this.check(state && !state.error && state.position, `${name} plays in the audio player`, JSON.stringify(state));
    await this.shot('play-audio');
    await this.driver.execute(`delete window.__acceptanceStarted; const d = document.querySelector('[data-testid="preview-dialog"]'); if (d) d.click();`);
    await this.x.keys('Escape');
  }

  async exportLogs(tempDir) {
    await click(this.driver, '#help-button');
    await waitFor(this.driver, '#help-export', 5000);
    await this.shot('help');
    const before = new Set(existsSync(tempDir) ? readdirSync(tempDir) : []);
    await click(this.driver, '#help-export');
    let archive = null;
    for (let i = 0; i < 50 && !archive; i++) {
      await sleep(200);
      archive = (existsSync(tempDir) ? readdirSync(tempDir) : []).find((n) => /^nolu-logs-\d+\.zip$/.test(n) && !before.has(n)) ?? null;
    }
    const bytes = archive ? readFileSync(join(tempDir, archive)) : Buffer.alloc(0);
    this.check(archive !== null && bytes.readUInt32LE(0) === 0x04034b50 && bytes.includes(Buffer.from('.log')),
      'the log export writes a ZIP archive holding the log', archive ?? `nothing new in ${tempDir}`);
    await this.shot('logs-exported');
    await this.x.keys('Escape');
  }
}

const { check, summary } = checker();
const binary = option('binary');
const dragSource = option('drag-source');
const lang = option('lang', 'en');
if (!binary || !dragSource) throw new Error('--binary and --drag-source are required');
const shots = join(option('out', '/tmp'), 'acceptance', lang);
const world = makeHome(`acceptance-${lang}`);
rmSync(shots, { recursive: true, force: true });
let win;
const started = Date.now();
const watchdog = setTimeout(() => {
  console.log('FAILED: the acceptance run did not finish in time');
  if (win) win.driverProcess.kill('SIGKILL');
  process.exit(1);
}, 290_000);
try {
  const media = makeMedia(world.home);
  console.log(`info: media made in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  // GTK's file chooser keeps its settings through GSettings; in memory, as no session bus runs.
  win = await startWindow({ driverPath: option('driver', '/usr/bin/WebKitWebDriver'), binary, world, appHost: false,
    env: { GSETTINGS_BACKEND: 'memory', SDL_AUDIODRIVER: process.env.SDL_AUDIODRIVER ?? 'dummy' } });
  check(await waitForFrame(win.driver), 'the program opens its window with the page');
  // Rows are followed in the page for as long as their jobs run.
  await win.driver.request('POST', win.driver.s('/timeouts'), { script: 180_000 });
  const suite = new Suite({ win, check, lang, shots, dragSource, home: world.home, media });
  const steps = ['language', 'converter', 'compressor', 'denoise', 'watermark', 'metadata', 'tasks', 'myFiles'];
  for (const step of steps) {
    const t0 = Date.now();
    try {
      await suite[step]();
    } catch (e) {
      check(false, `the ${step} step completes`, e.stack || String(e));
      await suite.x.keys('Escape');
    }
    console.log(`info: ${step} took ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  }
  const tmp = existsSync(join(world.env.XDG_RUNTIME_DIR, 'nolu')) ? join(world.env.XDG_RUNTIME_DIR, 'nolu') : join(world.env.XDG_CACHE_HOME, 'nolu', 'tmp');
  await suite.exportLogs(tmp).catch((e) => check(false, 'the log export step completes', e.stack || String(e)));
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  if (win) await win.stop();
  clearTimeout(watchdog);
  removeHome(world);
}
console.log(`info: the ${lang} run took ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(summary());
