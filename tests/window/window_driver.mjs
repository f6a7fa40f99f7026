// Driving the real window through WebKitWebDriver with plain W3C calls, shared by the window
// tests. A page check with the program's real command table (the app host) in a few lines:
//
//   runWindowTest({ label: 'denoise', prepare: async (world) => ({ file: makeClip(world.home) }) },
//     async ({ win, world, context, check, outDir }) => {
//       await navigate(win.driver, '/denoise', 'Denoise');           // waits for [data-page="Denoise"]
//       const out = join(world.home, 'out');
//       check(await setOutputFolder(win, out), 'output folder');     // the "Save to" folder dialog
//       await pickFiles(win, [context.file]);                         // the drop zone's file dialog
//       await click(win.driver, '[data-testid="start-all"]');
//       check(await waitForFile(join(out, 'clip.wav')) !== null, 'written');
//       check(await waitFor(win.driver, '[data-testid="denoise-row"][data-status="finished"]') !== null, 'finished');
//     });
//
// Dialog answers: the app host reads `world.answers` (a JSON file) whenever the page opens a
// dialog; win.answer() writes it ({open: [paths]}, {folder}, {save}, {confirm}).
// Every call is bounded (STEP_MS unless a timeout is given).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const STEP_MS = 30_000;
const SESSION_START_MS = 120_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Counts and prints checks; `summary()` prints the totals and gives the exit status. */
export function checker() {
  let failures = 0;
  let passes = 0;
  return {
    check(condition, what, detail = '') {
      if (condition) {
        passes++;
        console.log(`ok: ${what}`);
      } else {
        failures++;
        console.log(`FAILED: ${what}${detail ? ` (${detail})` : ''}`);
      }
      return !!condition;
    },
    summary() {
      console.log(`${passes} passed, ${failures} failed`);
      return failures ? 1 : 0;
    },
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A test HOME with the XDG folders inside it, and the dialog-answers file beside it. */
export function makeHome(label = 'window') {
  const root = realpathSync(mkdtempSync(join(tmpdir(), `nolu-${label}-`)));
  const home = join(root, 'home');
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const answers = join(root, 'dialog-answers.json');
  writeFileSync(answers, '{}');
  return { root, home, env, answers };
}

export function removeHome(world) {
  try {
    rmSync(world.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch (e) {
    console.log(`note: could not remove ${world.root}: ${e.message}`);
  }
}

export class Driver {
  constructor(port, binary, args = ['--automation']) {
    this.base = `http://127.0.0.1:${port}`;
    this.binary = binary;
    this.args = args;
  }
  async request(method, path, body, timeout = STEP_MS) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeout),
    });
    const data = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(data.value ?? data)}`);
    return data.value;
  }
  // Starting a session launches the program and its web process: on a busy machine that
  // alone can take longer than a page step, so only a hang ends it.
  async newSession() {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.binary, args: this.args } } },
    }, SESSION_START_MS);
    this.session = value.sessionId;
  }
  async endSession() {
    if (!this.session) return;
    const id = this.session;
    this.session = undefined;
    await this.request('DELETE', `/session/${id}`).catch(() => {});  // the window may already be gone with its session
  }
  s(path) {
    return `/session/${this.session}${path}`;
  }
  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }
  // `script` is the body of an async function; its value is the answer.
  run(script, args = [], timeout = STEP_MS) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message !== undefined ? e.message : e) }));`;
    return this.request('POST', this.s('/execute/async'), { script: wrapped, args }, timeout);
  }
  async screenshot() {
    return Buffer.from(await this.request('GET', this.s('/screenshot')), 'base64');
  }
}

// A call through the bridge as the page's transport makes it.
const CALL = `const [cmd, callArgs] = args;
  return JSON.parse(await window.__NOLU_IPC__.post({ cmd, args: JSON.stringify(callArgs) }));`;
export async function call(driver, cmd, args = {}) {
  const result = await driver.run(CALL, [cmd, args]);
  if (result.err) return { ok: false, error: `script failed: ${result.err}` };
  return result.ok;
}

/** Waits until the page is complete with its bridge and frame; false when it never is. */
export async function waitForFrame(driver, frameId = 'app-layout') {
  for (let i = 0; i < 150; i++) {
    const state = await driver
      .execute(`return { ready: document.readyState, ipc: !!window.__NOLU_IPC__, frame: !!document.getElementById(arguments[0]) };`, [frameId])
      .catch(() => null);
    if (state && state.ready === 'complete' && state.ipc && state.frame) return true;
    await sleep(200);
  }
  return false;
}

/**
 * Starts WebKitWebDriver (with `env` added to the test HOME's) and a session whose window is
 * `binary` with `args`. With the app host (`appHost`, the default) the dialog-answers file is
 * passed along. Answers { driver, driverProcess, answer(answers), stop() }.
 */
export async function startWindow({ driverPath = '/usr/bin/WebKitWebDriver', binary, world, env = {}, args: extra = [], appHost = true }) {
  const port = await freePort();
  const driverProcess = spawn(driverPath, [`--port=${port}`], {
    env: { ...process.env, ...world.env, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const args = ['--automation', ...(appHost ? [`--dialog-answers=${world.answers}`] : []), ...extra];
  const driver = new Driver(port, binary, args);
  for (let i = 0; i < 50; i++) {
    if (await driver.request('GET', '/status').then(() => true, () => false)) break;
    await sleep(100);
  }
  try {
    await driver.newSession();
  } catch (e) {
    driverProcess.kill('SIGTERM');
    throw e;
  }
  return {
    driver,
    driverProcess,
    answer: (answers) => writeFileSync(world.answers, JSON.stringify(answers)),
    stop: () => endWindow(driver, driverProcess),
  };
}

/**
 * Ends the session of `driver` and the driver, and waits until the program it started has
 * ended. The driver kills its program only after it has answered the session's end: a driver
 * stopped right after that answer leaves the program running, which would then take the next
 * launch in the same HOME as its second instance. A program still running is asked to close,
 * as a desktop asks it.
 */
export async function endWindow(driver, driverProcess) {
  const programs = childrenOf(driverProcess.pid);
  const ended = () => !programs.some(isRunning);
  const waitForEnd = async (ms) => {
    for (const end = Date.now() + ms; !ended() && Date.now() < end;) await sleep(50);
    return ended();
  };
  await driver.endSession();
  if (!(await waitForEnd(5_000))) for (const pid of programs) signal(pid, 'SIGTERM');
  driverProcess.kill('SIGTERM');
  if (!(await waitForEnd(60_000))) for (const pid of programs) signal(pid, 'SIGKILL');
}

function signal(pid, name) {
  try {
    if (isRunning(pid)) process.kill(pid, name);
  } catch {
    // ended meanwhile
  }
}

// Every process below `root`, read from /proc: [{pid, name, exe}].
export function descendants(root) {
  const parentOf = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parentOf.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid, seen = new Set([root])) => {
    let parent = parentOf.get(pid);
    while (parent !== undefined && parent > 1) {
      if (seen.has(parent)) return true;
      parent = parentOf.get(parent);
    }
    return false;
  };
  const found = [];
  for (const pid of parentOf.keys()) {
    if (!below(pid)) continue;
    let name = '';
    let exe = '';
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      exe = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      // not ours to read, or gone
    }
    found.push({ pid, name, exe });
  }
  return found;
}

// The resident memory (kB) of process `pid`.
export const residentKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// The program the window `win` started from `binary` (a window test host), once its page has
// loaded and settled after its first load: {pid, name, exe}.
export async function settledProgram(win, binary) {
  if (!(await waitForFrame(win.driver))) throw new Error('the page did not load');
  const program = descendants(win.driverProcess.pid).find((p) => p.exe === binary || p.exe.endsWith('/nolu-window-app-host'));
  if (!program) throw new Error('the program was not found below its driver');
  await sleep(3000);
  return program;
}

/**
 * The CPU time (ms) the threads of process `pid` have used so far: its main thread (the page's
 * script thread, in a page process) and all its other threads together. Threads that have
 * ended are not counted.
 */
export function threadTimes(pid) {
  const times = { main: 0, others: 0 };
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return times;
  }
  const tick = 1000 / 100; // the kernel's clock ticks (USER_HZ) in milliseconds
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const used = (Number(fields[11]) + Number(fields[12])) * tick;
      if (Number(tid) === pid) times.main += used;
      else times.others += used;
    } catch {
      // ended meanwhile
    }
  }
  return times;
}

/** The processes whose parent is `pid` (read from /proc). */
function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

/** Whether `pid` still runs (a zombie has ended). */
function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** The page went away under a running script: a reload or navigation began meanwhile. */
function pageUnloaded(error) {
  return /unload|no such frame/i.test(String(error && error.message));
}

/**
 * Polls `predicate` (a script body answering a value) in the page until it answers something
 * truthy. A page that reloads during the wait (one asked for just before, say) is waited on
 * again in the new page, within the same time.
 */
export async function waitInPage(driver, predicate, args = [], timeout = STEP_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const left = deadline - Date.now();
    try {
      const answer = await driver.run(`
        const test = async (...args) => { ${predicate} };
        const end = Date.now() + ${Math.max(0, left - 2000)};
        let value;
        while (!(value = await test(...args)) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
        return value || null;`, args, Math.max(1000, left));
      return answer.ok ?? null;
    } catch (error) {
      if (!pageUnloaded(error) || deadline - Date.now() < 2000) throw error;
      await sleep(250);
    }
  }
}

/** Waits until an element matching `selector` exists; its text, or null. */
// Runs the ffmpeg program quietly (test media are made with it), overwriting its output.
export function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { timeout: 30_000 });
}

export function waitFor(driver, selector, timeout = STEP_MS) {
  return waitInPage(driver, `const e = document.querySelector(args[0]); return e ? (e.textContent || ' ') : null;`, [selector], timeout);
}

/** Shows `route` ("/denoise") and waits for its page (the element with data-page="<page>"). */
export async function navigate(driver, route, page) {
  await driver.execute(`location.hash = '#' + arguments[0];`, [route]);
  return (await waitFor(driver, `[data-page="${page}"]`)) !== null;
}

/** A real click (WebDriver's element click) on the first element matching `selector`. */
export async function click(driver, selector) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: selector });
  const id = Object.values(found)[0];
  await driver.request('POST', driver.s(`/element/${id}/click`), {});
}

/** WebDriver's codes of the keys the tests press. */
export const KEY = { enter: '\uE007', tab: '\uE004', escape: '\uE00C' };

/** Types `keys` into the element that has the focus, as the keyboard would. */
export async function pressKeys(driver, keys) {
  const active = await driver.request('GET', driver.s('/element/active'));
  const id = Object.values(active)[0];
  await driver.request('POST', driver.s(`/element/${id}/value`), { text: keys });
}

/** Picks `paths` through the file dialog that clicking `selector` opens (the drop zone by default). */
export async function pickFiles(win, paths, selector = '[data-testid="upload-panel"]') {
  win.answer({ open: paths });
  await click(win.driver, selector);
}

/** Sets the output folder through the "Save to" picker of a tool page; true once the page shows it. */
export async function setOutputFolder(win, folder, selector = '[data-testid="output-folder"]') {
  mkdirSync(folder, { recursive: true });
  win.answer({ folder });
  await click(win.driver, selector);
  // The picker shows the folder shortened to its first 14 and last 6 characters.
  const shown = await waitInPage(win.driver,
    `const e = document.querySelector(args[0]); return e && e.textContent.endsWith(args[1]) ? e.textContent : null;`,
    [selector, folder.slice(-6)]);
  return shown !== null;
}

/** Waits until `path` exists with a size that stays the same for a moment; its size, or null. */
export async function waitForFile(path, timeout = 60_000) {
  const end = Date.now() + timeout;
  let last = -1;
  while (Date.now() < end) {
    const size = existsSync(path) ? statSync(path).size : -1;
    if (size > 0 && size === last) return size;
    last = size;
    await sleep(300);
  }
  return null;
}

/** Saves a screenshot of the window as `<dir>/<name>.png`, once the page has painted what it shows. */
export async function saveScreenshot(driver, dir, name) {
  await driver.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 1000));`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), await driver.screenshot());
}

/** The value after `--<name>` on the command line, else `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

/**
 * The frame of a window test script run as
 *   node <script> --driver <WebKitWebDriver> --binary <program> --out <screenshot folder>
 * Makes a test HOME, runs `prepare(world)` (media, servers; its answer is `context`), starts
 * the window with `windowOptions(context)` ({env, args, appHost}), waits for the page's frame
 * and runs `body({ win, world, context, check, outDir })`; then stops the window, calls
 * `context.close()` when there is one, removes the HOME and exits with the checks' status.
 * The whole run is stopped after `watchdogMs`.
 */
export async function runWindowTest({ label, watchdogMs = 240_000, prepare = async () => ({}), windowOptions = () => ({}) }, body) {
  const { check, summary } = checker();
  const binary = option('binary');
  if (!binary) throw new Error('--binary is required');
  const outDir = option('out', tmpdir());
  const world = makeHome(label);
  let win;
  let context = {};
  const watchdog = setTimeout(() => {
    console.log(`FAILED: the ${label} test did not finish in time`);
    if (win) win.driverProcess.kill('SIGKILL');
    process.exit(1);
  }, watchdogMs);
  try {
    context = await prepare(world);
    win = await startWindow({ driverPath: option('driver', '/usr/bin/WebKitWebDriver'), binary, world, ...windowOptions(context) });
    await body({ win, world, context, check, outDir });
  } catch (e) {
    check(false, 'the run completes', e.stack || String(e));
  } finally {
    if (win) await win.stop();
    clearTimeout(watchdog);
    if (context && context.close) await context.close();
    removeHome(world);
  }
  process.exit(summary());
}
