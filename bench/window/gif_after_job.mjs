// The window's memory after one job (not a test): a 6-s 720p clip is read as the converter
// reads it (its card and thumbnail), made into a GIF through the queue, and its output read
// as My Files shows it (the output's card); the program's resident memory is sampled from
// the start, through the job and over a spell of idle after it. Aim: back within 100 MB of
// the start once idle.
//
//   cmake --build build --target nolu-window-app-host
//   xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-node node bench/window/gif_after_job.mjs \
//     --driver /usr/bin/WebKitWebDriver --binary build/bin/nolu-window-app-host [--idle 60]
//
// Prints the memory at the start, the peak, after the job and every 10 s of idle, then one
// summary line.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { call, makeHome, option, removeHome, residentKb, settledProgram, sleep, startWindow } from '../../tests/window/window_driver.mjs';

const binary = option('binary');
if (!binary) throw new Error('--binary is required');
const driverPath = option('driver', '/usr/bin/WebKitWebDriver');
const idleSeconds = Number(option('idle', '60'));
const AIM_MB = 100;
const CARD_OPTIONS = { width: 160, height: 90, fitMode: 'cover' };

const mb = (kb) => (kb * 1024 / 1e6).toFixed(0);

async function answered(driver, name, args) {
  const answer = await call(driver, name, args);
  if (!answer.ok) throw new Error(`${name} failed: ${JSON.stringify(answer)}`);
  return answer;
}

const world = makeHome('gif-after-job');
const clip = join(world.root, 'clip.mp4');
const gif = join(world.root, 'clip.gif');
const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1280x720:d=6:r=30',
  '-f', 'lavfi', '-i', 'sine=d=6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-shortest', clip], { stdio: 'inherit' });
if (made.status !== 0) throw new Error('ffmpeg could not make the clip');

const win = await startWindow({ driverPath, binary, world });
try {
  const program = await settledProgram(win, binary);
  const start = residentKb(program.pid);
  let peak = start;
  const sampler = setInterval(() => { peak = Math.max(peak, residentKb(program.pid)); }, 200);
  console.log(`start: ${mb(start)} MB`);

  await answered(win.driver, 'probe_media_card_batch', { paths: [clip], thumbnailOptions: CARD_OPTIONS });
  await answered(win.driver, 'media_task_submit', {
    tasks: [{ type: 'convert-to-animated-image', args: { task_id: 'gif-after-job', input_path: clip, output_path: gif, format: 'gif' } }],
    priority: 'normal',
  });
  // My Files lists the output once its task has finished.
  for (let waited = 0; ; waited += 500) {
    const files = await answered(win.driver, 'get_my_files', {});
    if (JSON.stringify(files).includes('clip.gif') && existsSync(gif)) break;
    if (waited > 300_000) throw new Error('the GIF was not listed within 5 minutes');
    await sleep(500);
  }
  await answered(win.driver, 'probe_media_card_batch', { paths: [gif], thumbnailOptions: CARD_OPTIONS });
  const afterJob = residentKb(program.pid);
  console.log(`after the job: ${mb(afterJob)} MB (peak so far ${mb(peak)} MB)`);

  let idle = afterJob;
  for (let s = 10; s <= idleSeconds; s += 10) {
    await sleep(10_000);
    idle = residentKb(program.pid);
    console.log(`idle ${s} s: ${mb(idle)} MB`);
  }
  clearInterval(sampler);
  const grown = (idle - start) * 1024 / 1e6;
  console.log(`720p clip to GIF in the window: start ${mb(start)} MB, peak ${mb(peak)} MB, after ${idleSeconds} s idle ` +
    `${mb(idle)} MB (${grown >= 0 ? '+' : ''}${grown.toFixed(0)} MB; aim within ${AIM_MB} MB: ${grown <= AIM_MB ? 'met' : 'not met'})`);
} finally {
  await win.stop();
  removeHome(world);
}
