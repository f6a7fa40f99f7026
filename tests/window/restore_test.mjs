// The page's process ends under the user (as Mesa's software GL once ended it): the window
// loads the page again, and the tools' lists and a half-filled metadata form are back.
//
//   node restore_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
//
// Files go into the converter, the compressor, the noise reduction and the watermark page, an
// MP3 is loaded into the metadata editor and its title half retyped; then the window's
// WebKitWebProcess is killed with SIGKILL, and the page the window loads again reports (in the
// program's log) every list and the form back. The page's own tests check what it shows of them.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { descendants, navigate, pickFiles, runWindowTest, sleep, waitForFrame, waitInPage, ffmpeg } from './window_driver.mjs';

function makeMedia(folder) {
  const mp4 = join(folder, 'clip.mp4');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', mp4]);
  const mp3 = join(folder, 'song.mp3');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=1', '-c:a', 'libmp3lame', '-metadata', 'title=Old title', mp3]);
  const wav = join(folder, 'noisy.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'anoisesrc=d=1:c=white:a=0.2', '-ar', '44100', wav]);
  const png = join(folder, 'poster.png');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', png]);
  return { mp4, mp3, wav, png };
}

// The page's web processes of the window program (started by WebKitWebDriver for this test).
function webProcesses(win, binary) {
  const programs = descendants(win.driverProcess.pid).filter((p) => p.exe === binary);
  return programs.flatMap((program) => descendants(program.pid).filter((p) => p.name.startsWith('WebKitWebProces')));
}

const rowPaths = (testId) => `return [...document.querySelectorAll('[data-testid="${testId}"]')].map((r) => r.dataset.path);`;

async function rowsOn(win, route, page, testId, count) {
  if (!(await navigate(win.driver, route, page))) return null;
  return waitInPage(win.driver, `const paths = (() => { ${rowPaths(testId)} })(); return paths.length === args[0] ? paths : null;`, [count]);
}

async function fillTheTools({ win, check }, media) {
  await navigate(win.driver, '/converter', 'Converter');
  await pickFiles(win, [media.mp4, media.mp3]);
  check((await rowsOn(win, '/converter', 'Converter', 'converter-row', 2)) !== null, 'the converter lists two files');
  await navigate(win.driver, '/compressor', 'Compressor');
  await pickFiles(win, [media.mp4]);
  check((await rowsOn(win, '/compressor', 'Compressor', 'compressor-row', 1)) !== null, 'the compressor lists one file');
  await navigate(win.driver, '/denoise', 'Denoise');
  await pickFiles(win, [media.wav]);
  check((await rowsOn(win, '/denoise', 'Denoise', 'denoise-row', 1)) !== null, 'the noise reduction lists one file');
  await navigate(win.driver, '/watermark', 'Watermark');
  await pickFiles(win, [media.png]);
  check((await previewShown(win)) === true, 'the watermark page previews its picture');
  await navigate(win.driver, '/metadata', 'Metadata');
  await pickFiles(win, [media.mp3]);
  const loaded = await waitInPage(win.driver, `const i = document.querySelector('input[name="title"]'); return i && i.value ? i.value : null;`);
  check(loaded === 'Old title', 'the metadata editor loads the title', String(loaded));
  const field = await win.driver.request('POST', win.driver.s('/element'), { using: 'css selector', value: 'input[name="title"]' });
  const id = Object.values(field)[0];
  await win.driver.request('POST', win.driver.s(`/element/${id}/clear`), {});
  await win.driver.request('POST', win.driver.s(`/element/${id}/value`), { text: 'Half typ' });
}

const previewShown = (win) =>
  waitInPage(win.driver, `const img = document.querySelector('[data-testid="watermark-preview"] img'); return img && img.naturalWidth > 0 ? true : null;`);

// The program's log lines so far (every file of its log folder in the test HOME).
function programLog(world) {
  const folder = join(world.env.XDG_DATA_HOME, 'com.nolu', 'logs');
  try {
    return readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8')).join('\n');
  } catch {
    return '';
  }
}

// Waits for the line of the page loaded again that says what came back; its JSON, or null.
async function restoredSummary(world, timeout = 60_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const match = /Page loaded again in this window; kept lists restored: (\{[^\n]*\})/.exec(programLog(world));
    if (match) return JSON.parse(match[1]);
    await sleep(250);
  }
  return null;
}

const binary = process.argv[process.argv.indexOf('--binary') + 1];

runWindowTest({ label: 'restore', watchdogMs: 200_000, prepare: async (world) => ({ media: makeMedia(world.home) }) }, async (t) => {
  const { win, check } = t;
  check(await waitForFrame(win.driver), 'the packed page loads with the real command table');
  await fillTheTools(t, t.context.media);
  const kept = await waitInPage(win.driver, `const form = sessionStorage.getItem('session:metadata') || '';
    return form.includes('Half typ') && (sessionStorage.getItem('session:watermark') || '').includes('poster.png') ? true : null;`);
  check(kept === true, 'the page has written its lists and its form to the session storage');

  const before = webProcesses(win, binary);
  check(before.length > 0, 'the window has a page process', JSON.stringify(descendants(win.driverProcess.pid)));
  check(programLog(t.world).includes('Page loaded again') === false, 'the first load of the page has nothing to restore');
  // Without a GPU render node the only GL is Mesa's software one: the page's process paints on the CPU.
  const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  const environ = (pid) => { try { return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0'); } catch { return []; } };
  if (!gpu) {
    check(before.every(({ pid }) => environ(pid).includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1')),
      'without a GPU the page\'s process paints on the CPU', JSON.stringify(before));
    check(before.every(({ pid }) => environ(pid).includes('LP_NUM_THREADS=2')),
      'without a GPU the software GL composites the page with two threads, not one per CPU', JSON.stringify(before));
  }
  for (const { pid } of before) process.kill(pid, 'SIGKILL');

  // WebKit ends the automation session of a page whose process ended, so from here on the
  // page is heard through the program's log: the page loaded again reports what came back.
  const summary = await restoredSummary(t.world);
  check(summary !== null, 'the window loads the page again after its process was killed', programLog(t.world).slice(-2000));
  check(summary?.converter === 2 && summary?.compressor === 1 && summary?.denoise === 1 && summary?.watermark === 1,
    'the converter, compressor, noise reduction and watermark lists come back', JSON.stringify(summary));
  check(summary?.metadataForm === 1, 'the half-filled metadata form comes back', JSON.stringify(summary));
  const after = webProcesses(win, binary).map((p) => p.pid);
  check(after.length > 0 && after.every((pid) => !before.some((b) => b.pid === pid)), 'a new page process shows it',
    JSON.stringify({ before, after }));
  // The window outlives its automation session: it is closed as a user would end it.
  for (const program of descendants(win.driverProcess.pid).filter((p) => p.exe === binary)) process.kill(program.pid, 'SIGTERM');
});
