// Window benchmark (not a test): how long the page's main thread is busy at a stretch while
// the converter takes in 500 files and while "Convert All" runs them. A timer in the page ticks
// every 10 ms; the longest gap between two ticks is the longest stall a user would feel
// (typing, scrolling and clicks wait that long). The aim on a quiet machine is under 200 ms.
//
//   cmake --build build --target nolu-window-app-host
//   xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-node node bench/window/long_list_bench.mjs \
//     --driver /usr/bin/WebKitWebDriver --binary build/bin/nolu-window-app-host [--files 500] [--runs 3]
//
// Each run starts a fresh window and test HOME. Printed per run and as min/median/max:
// the longest stall while the files are picked and probed, and while all are converted, each
// with the machine's one-minute load average at its end (a stall on a loaded machine is the
// page waiting for a CPU as much as working). The harness's own readings of the page's list
// are left out of the stalls (long_list.mjs).
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { descendants, navigate, option, removeHome, makeHome, startWindow, threadTimes, waitForFrame } from '../../tests/window/window_driver.mjs';
import { convertAll, listOnConverter, makePictures, startStallMeter, stopStallMeter, waitAllEnded } from '../../tests/window/long_list.mjs';

const files = Number(option('files', '500'));
const runs = Number(option('runs', '3'));
const binary = option('binary');
if (!binary) throw new Error('--binary is required');

/** The CPU time the page's process uses while `phase` runs: { main, others } in ms. */
async function pageCpu(win, phase) {
  const page = descendants(win.driverProcess.pid).find((p) => p.name.startsWith('WebKitWebProces'));
  const before = page ? threadTimes(page.pid) : { main: 0, others: 0 };
  const value = await phase();
  const after = page ? threadTimes(page.pid) : before;
  return { value, cpu: { main: after.main - before.main, others: after.others - before.others } };
}

const cpuText = ({ main, others }) => `page thread ${(main / 1000).toFixed(1)} s CPU, its other threads ${(others / 1000).toFixed(1)} s`;

async function oneRun() {
  const world = makeHome('long-list-bench');
  const pictures = makePictures(world.home, files);
  const win = await startWindow({ driverPath: option('driver', '/usr/bin/WebKitWebDriver'), binary, world });
  try {
    if (!(await waitForFrame(win.driver)) || !(await navigate(win.driver, '/converter', 'Converter'))) throw new Error('the converter did not show');
    await startStallMeter(win.driver);
    const loadStarted = Date.now();
    const listed = await pageCpu(win, () => listOnConverter(win, pictures, 300_000));
    if (!listed.value) throw new Error(`the ${files} files were not all probed`);
    const loadSeconds = (Date.now() - loadStarted) / 1000;
    const load = await stopStallMeter(win.driver);
    const loadMachine = loadavg()[0];
    await startStallMeter(win.driver);
    const convertStarted = Date.now();
    const converted = await pageCpu(win, async () => {
      await convertAll(win, join(world.home, 'out'));
      return waitAllEnded(win.driver, files, 600_000);
    });
    const ended = converted.value;
    const convertSeconds = (Date.now() - convertStarted) / 1000;
    const convert = await stopStallMeter(win.driver);
    const convertMachine = loadavg()[0];
    const finished = ended.filter((e) => e.status === 'finished').length;
    return { load, convert, loadSeconds, convertSeconds, finished, loadMachine, convertMachine, loadCpu: listed.cpu, convertCpu: converted.cpu };
  } finally {
    await win.stop();
    removeHome(world);
  }
}

const spread = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0]} / median ${sorted[Math.floor(sorted.length / 2)]} / max ${sorted[sorted.length - 1]} ms`;
};

const results = [];
for (let run = 1; run <= runs; run++) {
  const result = await oneRun();
  results.push(result);
  console.log(`run ${run}: longest stall while ${files} files load ${result.load} ms (${result.loadSeconds.toFixed(1)} s to probe all, ` +
    `machine load ${result.loadMachine.toFixed(1)}; ${cpuText(result.loadCpu)}); during Convert All ${result.convert} ms ` +
    `(${result.convertSeconds.toFixed(1)} s, ${result.finished}/${files} finished, machine load ${result.convertMachine.toFixed(1)}; ` +
    `${cpuText(result.convertCpu)})`);
}
console.log(`longest stall while ${files} files load: ${spread(results.map((r) => r.load))}`);
console.log(`longest stall during Convert All on ${files} rows: ${spread(results.map((r) => r.convert))}`);
console.log(`load average: ${loadavg().map((n) => n.toFixed(2)).join(' ')} (on ${(await import('node:os')).cpus().length} CPUs)`);
process.exit(0);
