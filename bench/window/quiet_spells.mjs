// Window memory across quiet spells (not a test): the web engine lets go of the script context
// page calls arrive in after 10 s without a page message and makes a new one for the next. A
// shell that kept each context it answered in would grow by a script machine per spell. This
// leaves the page quiet for longer than that, then makes a few calls, over and over, and
// reports the program's resident memory after each spell beside a run of the same calls with
// short gaps (no new context):
//
//   cmake --build build --target nolu-window-app-host
//   xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-node node bench/window/quiet_spells.mjs \
//     --driver /usr/bin/WebKitWebDriver --binary build/bin/nolu-window-app-host [--spells 12]
//
// Prints one line per spell and, at the end, each run's growth per spell after the first
// (about 0 kB is the aim; some 700 kB per spell is a kept context).
import { call, makeHome, option, removeHome, residentKb, settledProgram, sleep, startWindow } from '../../tests/window/window_driver.mjs';

const binary = option('binary');
if (!binary) throw new Error('--binary is required');
const driverPath = option('driver', '/usr/bin/WebKitWebDriver');
const spells = Number(option('spells', '12'));
const QUIET_MS = 11_000;
const SHORT_MS = 1_000;
const CALLS_PER_SPELL = 6;


async function run(gapMs) {
  const world = makeHome('quiet-spells');
  const win = await startWindow({ driverPath, binary, world });
  try {
    const program = await settledProgram(win, binary);
    const start = residentKb(program.pid);
    let first = start;
    let last = start;
    for (let spell = 1; spell <= spells; spell++) {
      await sleep(gapMs);
      for (let i = 0; i < CALLS_PER_SPELL; i++) {
        const answer = await call(win.driver, 'plugin:app|version');
        if (!answer.ok) throw new Error(`a call failed: ${JSON.stringify(answer)}`);
      }
      last = residentKb(program.pid);
      if (spell === 1) first = last;  // the first calls' own allocations are not a spell's
      console.log(`gap ${gapMs} ms, spell ${spell}: ${last} kB (${last - start >= 0 ? '+' : ''}${last - start})`);
    }
    return (last - first) / Math.max(1, spells - 1);
  } finally {
    await win.stop();
    removeHome(world);
  }
}

const quiet = await run(QUIET_MS);
const busy = await run(SHORT_MS);
console.log(`quiet spells: ${quiet.toFixed(0)} kB per ${QUIET_MS / 1000}-s spell, ` +
  `${busy.toFixed(0)} kB per ${SHORT_MS / 1000}-s gap, over ${spells} spells`);
