// Window soak (not a test): the program's window with its real command table, run under gdb,
// repeating what a person taking their time does, until the time is up:
//   the metadata editor: the file dialog left up 15 s, then answered; "Save As Copy" with the
//   save dialog left up 15 s, then answered; My Files; a reload; quick route changes.
// The web engine lets go of the script context page calls arrive in after 10 s without a page
// message, so every dialog answer here comes after that release. The window runs under
// `gdb -batch -ex run -ex 'thread apply all bt'`; a crash ends the window, is reported with the
// crashing thread's first frames, and the soak starts a new window and goes on.
//
//   cmake --build build --target nolu-window-app-host
//   xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-node node bench/window/dialog_soak.mjs \
//     --driver /usr/bin/WebKitWebDriver --binary build/bin/nolu-window-app-host [--minutes 30] [--dialog-ms 15000]
//
// Prints one line per cycle and, at the end, the cycles, the dialog answers after a long wait,
// the crashes and the script machines released inside an answer (0 is the aim for both), the
// minutes run and the machine's load. Exit status 1 after a crash.
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import {
  click,
  ffmpeg,
  makeHome,
  navigate,
  option,
  removeHome,
  startWindow,
  waitForFile,
  waitForFrame,
  waitInPage,
} from '../../tests/window/window_driver.mjs';

const minutes = Number(option('minutes', '30'));
const dialogMs = Number(option('dialog-ms', '15000'));
const binary = option('binary');
if (!binary) throw new Error('--binary is required');
const driverPath = option('driver', '/usr/bin/WebKitWebDriver');

// WebKitWebDriver starts the program it is given with its own arguments: a script that starts
// the real one under gdb, which prints every thread's stack when the program takes a signal.
// The stop signals the driver sends at the end, and SIGUSR1, with which JavaScriptCore stops its
// threads for a garbage collection, are let through without a stop. Every release
// of a script virtual machine is noted with its stack too: one released from inside a page
// call's answer is what faults now and then, so the soak counts those even when none faulted.
function gdbWrapper(world) {
  const log = join(world.root, 'gdb.log');
  const commands = join(world.root, 'gdb-commands');
  writeFileSync(commands, `set pagination off
handle SIGPIPE SIGTERM SIGINT SIGHUP SIGUSR1 nostop noprint pass
set breakpoint pending on
break JSContextGroupRelease
commands
bt 40
continue
end
run
thread apply all bt
`);
  const wrapper = join(world.root, 'under-gdb.sh');
  writeFileSync(wrapper, `#!/bin/sh
exec gdb -q -batch -nx -x '${commands}' --args '${binary}' "$@" >>'${log}' 2>&1 </dev/null
`);
  chmodSync(wrapper, 0o755);
  return { wrapper, log };
}

const logFrom = (log, offset) => (existsSync(log) ? readFileSync(log, 'utf8').slice(offset) : '');

/** The crashes in gdb's log text: the signal line and the next frames of its thread. */
function crashesIn(text) {
  const crashes = [];
  const signal = /received signal (SIG(?:SEGV|BUS|ABRT|ILL|FPE|TRAP|SYS))/g;
  for (let m; (m = signal.exec(text));) {
    const after = text.slice(m.index);
    const frames = after.split('\n').filter((l) => /^#\d+ /.test(l)).slice(0, 12);
    crashes.push({ signal: m[1], line: after.split('\n')[0], frames });
  }
  return crashes;
}

/** How many script virtual machines were released from inside a page call's answer. */
function releasesInAnswers(text) {
  const frames = (stop) => stop.split(/received signal/)[0].split('\n').filter((l) => /^#\d+ /.test(l)).join('\n');
  return text.split(/hit Breakpoint \d+, /).slice(1).filter((stop) => /PendingReplies::Waiting::give/.test(frames(stop))).length;
}

function makeSongs(home) {
  const songs = ['a', 'b'].map((name) => join(home, `${name}.mp3`));
  for (const song of songs)
    ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=1', '-c:a', 'libmp3lame', '-metadata', 'title=Soak', song]);
  return songs;
}

/** The metadata editor: a file through a slow file dialog, then a copy through a slow save dialog. */
async function metadataRound(win, world, song, cycle) {
  if (!(await navigate(win.driver, '/metadata', 'Metadata'))) throw new Error('the metadata editor did not show');
  win.answer({ open: [song], delayMs: dialogMs });
  const loaded = await win.driver.execute(`return !!document.querySelector('[data-testid="change-file"]');`);
  await click(win.driver, loaded ? '[data-testid="change-file"]' : '[data-testid="upload-panel"]');
  const shown = await waitInPage(win.driver, `const p = document.querySelector('[data-testid="file-path"]');
    const b = document.querySelector('[data-testid="save-as-copy"]');
    return p && p.textContent.trim() === args[0] && b && !b.disabled ? true : null;`, [song], dialogMs + 30_000);
  if (!shown) throw new Error(`the file dialog's answer ${song} did not load`);
  const copy = join(world.home, `copy-${cycle}.mp3`);
  win.answer({ save: copy, delayMs: dialogMs });
  await click(win.driver, '[data-testid="save-as-copy"]');
  if ((await waitForFile(copy, dialogMs + 60_000)) === null) throw new Error(`the copy ${copy} was not written`);
  return 2;
}

/** My Files, a reload, and quick route changes. */
async function wander(win) {
  if (!(await navigate(win.driver, '/my/files', 'MyFiles'))) throw new Error('My Files did not show');
  await win.driver.execute('location.reload();');
  if (!(await waitForFrame(win.driver))) throw new Error('the page did not come back after a reload');
  for (const route of ['/converter', '/tasks', '/my/files', '/compressor', '/metadata', '/', '/watermark', '/tasks'])
    await win.driver.execute(`location.hash = '#' + arguments[0];`, [route]);
  if (!(await navigate(win.driver, '/tasks', 'Tasks'))) throw new Error('the route changes did not settle');
}

const world = makeHome('dialog-soak');
const songs = makeSongs(world.home);
const { wrapper, log } = gdbWrapper(world);
const deadline = Date.now() + minutes * 60_000;
const started = Date.now();
let cycles = 0;
let slowAnswers = 0;
const crashes = [];
let releases = 0;
let win;
let logOffset = 0;

/** Takes what gdb wrote about the last window: its crashes and its releases inside answers. */
function readLog() {
  const text = logFrom(log, logOffset);
  logOffset += text.length;
  releases += releasesInAnswers(text);
  return crashesIn(text);
}

async function newWindow() {
  readLog();
  win = await startWindow({ driverPath, binary: wrapper, world });
  if (!(await waitForFrame(win.driver))) throw new Error('the page did not load');
}

try {
  await newWindow();
  while (Date.now() < deadline) {
    cycles++;
    try {
      slowAnswers += await metadataRound(win, world, songs[cycles % 2], cycles);
      await wander(win);
      console.log(`cycle ${cycles}: ok (${slowAnswers} slow answers, ${((Date.now() - started) / 60_000).toFixed(1)} min)`);
    } catch (e) {
      console.log(`cycle ${cycles}: ${e.message}`);
      await win.stop().catch(() => {});
      for (const crash of readLog()) {
        crashes.push(crash);
        console.log(`CRASH in cycle ${cycles}: ${crash.line}\n  ${crash.frames.join('\n  ')}`);
      }
      await newWindow();
    }
  }
} finally {
  if (win) await win.stop().catch(() => {});
  crashes.push(...readLog());
  removeHome(world);
}
console.log(`dialog soak: ${cycles} cycles, ${slowAnswers} dialog answers after ${dialogMs} ms, ` +
  `${crashes.length} crashes, ${releases} script machines released inside an answer, in ${((Date.now() - started) / 60_000).toFixed(1)} min; ` +
  `load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}`);
process.exit(crashes.length ? 1 : 0);
