// A page call answered long after it was made, through the app host whose dialogs answer from a
// file: the file dialog and the save dialog stay up past the web engine's idle time (after 10 s
// without a page message it lets go of the script context the calls came in), answer, and the
// window goes on answering the calls that follow.
//
//   node slow_dialog_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, runWindowTest, waitForFrame } from './window_driver.mjs';

// Past the web engine's 10 s; the engine's own time cannot be shortened from outside.
const DIALOG_UP_MS = 11_000;

/** A dialog call made while the dialog's answer waits DIALOG_UP_MS; the answer and the time taken. */
async function slowDialog(win, cmd, options, answers) {
  win.answer({ ...answers, delayMs: DIALOG_UP_MS });
  const started = Date.now();
  const answer = await call(win.driver, cmd, { options });
  return { answer, waited: Date.now() - started };
}

/** Calls made at once after a slow answer: every one answered. */
async function quickCalls(win, file) {
  const answers = await win.driver.run(`
    const [file] = args;
    const post = (cmd, callArgs) => window.__NOLU_IPC__.post({ cmd, args: JSON.stringify(callArgs) }).then((t) => JSON.parse(t));
    const calls = [];
    for (let i = 0; i < 8; i++) calls.push(post('plugin:fs|stat', { path: file }), post('check_hardware_acceleration', {}));
    return (await Promise.all(calls)).map((a) => a.ok);`, [file]);
  return answers.ok ?? [];
}

runWindowTest({
  label: 'slow_dialog',
  watchdogMs: 170_000,
  prepare: async (world) => {
    const file = join(world.home, 'song.mp3');
    writeFileSync(file, 'not really a song');
    return { file };
  },
}, async ({ win, world, context, check }) => {
  check(await waitForFrame(win.driver), 'the packed page loads with the real command table');
  const open = await slowDialog(win, 'plugin:dialog|open', { multiple: false, filters: [] }, { open: [context.file] });
  check(open.answer.ok && open.answer.value === context.file && open.waited >= DIALOG_UP_MS,
    `the file dialog answers after ${DIALOG_UP_MS} ms`, JSON.stringify(open));
  const afterOpen = await quickCalls(win, context.file);
  check(afterOpen.length === 16 && afterOpen.every(Boolean), 'the calls after it are answered', JSON.stringify(afterOpen));

  const copy = join(world.home, 'copy.mp3');
  const save = await slowDialog(win, 'plugin:dialog|save', { defaultPath: copy }, { save: copy });
  check(save.answer.ok && save.answer.value === copy && save.waited >= DIALOG_UP_MS,
    `the save dialog answers after ${DIALOG_UP_MS} ms`, JSON.stringify(save));
  const afterSave = await quickCalls(win, context.file);
  check(afterSave.length === 16 && afterSave.every(Boolean), 'the calls after it are answered', JSON.stringify(afterSave));
});
