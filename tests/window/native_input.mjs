// Input the way a person gives it, for the window tests that run the program itself: GTK's own
// file dialogs driven with xdotool's real key presses, and files dragged over XDND from a small
// GTK drag source (nolu-window-drag-source). Nothing here talks to the page: the program sees
// only what the X server delivers.
//
//   const x = new NativeInput();          // remembers the windows already shown (the program's)
//   await click(driver, '[data-testid="add-files"]');
//   await x.pickAll(folder);               // Ctrl+L, the folder, Enter, Ctrl+A, Enter
//   await x.pickFile(path);                // Ctrl+L, the whole path, Enter
//   await x.chooseFolder(folder);          // a folder dialog
//   await x.saveAs(path);                  // a save dialog: the name field takes a whole path
//   await x.drag(sourceBinary, paths);     // from the drag source onto the program's window
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10_000, stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

const visibleWindows = () => xdotool('search', '--onlyvisible', '--name', '.').split('\n').filter(Boolean);

// A file dialog is a large window; tooltips, menus and drag icons are small ones.
function isDialogSized(id) {
  const shell = xdotool('getwindowgeometry', '--shell', id);
  const width = Number(/WIDTH=(\d+)/.exec(shell)?.[1] ?? 0);
  const height = Number(/HEIGHT=(\d+)/.exec(shell)?.[1] ?? 0);
  return width >= 400 && height >= 300;
}

export class NativeInput {
  /** `screens`: a folder for a picture of the whole screen whenever a dialog does not close. */
  constructor(screens = null) {
    this.known = new Set(visibleWindows());
    this.screens = screens;
    this.stuck = 0;
  }

  // A dialog that stays open is pictured, then closed with Escape, so that the next step
  // does not type into it.
  async closed(id) {
    if (await this.gone(id)) return true;
    if (this.screens) {
      mkdirSync(this.screens, { recursive: true });
      this.grab(join(this.screens, `stuck-dialog-${++this.stuck}.png`));
    }
    await this.focus(id);
    await this.keys('Escape');
    await this.gone(id, 3000);
    return false;
  }

  /** Waits for a window that was not there before (the dialog); its id, or null. */
  async newWindow(timeout = 15_000) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      const fresh = visibleWindows().find((w) => !this.known.has(w) && isDialogSized(w));
      if (fresh) return fresh;
      await sleep(150);
    }
    return null;
  }

  // A closed dialog is never taken for the next one, even while it is still being unmapped.
  async gone(id, timeout = 10_000) {
    this.known.add(id);
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      if (!visibleWindows().includes(id)) return true;
      await sleep(150);
    }
    return false;
  }

  /** The whole screen as a PNG (the dialogs are not in the page's screenshots). */
  grab(path) {
    try {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', path], { timeout: 15_000 });
    } catch {
      // a missing screen picture only costs the artefact
    }
  }

  // Without a window manager the keyboard goes where the pointer is, so the pointer rests
  // inside the dialog and the dialog gets the input focus before any key.
  async focus(id) {
    xdotool('mousemove', '--window', id, '200', '150');
    xdotool('windowfocus', '--sync', id);
    await sleep(200);
  }

  async keys(...names) {
    for (const name of names) {
      xdotool('key', name);
      await sleep(250);
    }
  }

  /** Keys for the program's own window (at the top left of the screen), the pointer resting on it. */
  async keysToWindow(...names) {
    xdotool('mousemove', '490', '300');
    await sleep(100);
    await this.keys(...names);
  }

  async type(text) {
    xdotool('type', '--delay', '4', text);
    await sleep(250);
  }

  async typeLocation(id, path) {
    await this.focus(id);
    await this.keys('ctrl+l');
    await this.type(path);
  }

  /** Answers the open dialog with every file of `folder`; true once the dialog has closed. */
  async pickAll(folder) {
    const id = await this.newWindow();
    if (!id) return false;
    // The trailing slash opens the folder itself rather than choosing it by name.
    await this.typeLocation(id, folder.endsWith('/') ? folder : `${folder}/`);
    await this.keys('Return');
    // The list fills, then a click on its empty part below the files gives it the focus.
    await sleep(800);
    await this.keys('ctrl+a', 'Return');
    return this.closed(id);
  }

  /** Answers the open dialog with one file, its whole path typed into the location field. */
  async pickFile(path) {
    const id = await this.newWindow();
    if (!id) return false;
    await this.typeLocation(id, path);
    await this.keys('Return');
    return this.closed(id);
  }

  /**
   * Clicks what opens a file dialog (`open`) and answers it with `path`. A click that lands
   * while the page renders again can miss its target on a busy machine: when no dialog comes
   * up, it clicks once more.
   */
  async pickFileAfter(open, path, attempts = 2) {
    for (let attempt = 1; attempt <= attempts; ++attempt) {
      await open();
      const id = await this.newWindow();
      if (!id) {
        console.log(`info: no file dialog came up after click ${attempt}`);
        continue;
      }
      await this.typeLocation(id, path);
      await this.keys('Return');
      return this.closed(id);
    }
    return false;
  }

  /** Answers a folder dialog with `folder`. */
  async chooseFolder(folder) {
    return this.pickFile(folder);
  }

  /** Answers a save dialog: the name field is focused and takes a whole path. */
  async saveAs(path) {
    const id = await this.newWindow();
    if (!id) return false;
    await this.focus(id);
    await this.keys('ctrl+a');
    await this.type(path);
    await this.keys('Return');
    return this.closed(id);
  }

  /**
   * Drags `paths` from a drag source window placed at `from` ({x, y}, 200x120) onto the screen
   * point `to` with the button held, in small steps as a hand would. Answers what the source
   * saw: "dropped" (the target took the files), "cancelled", or "no answer".
   */
  async drag(sourceBinary, paths, { from = { x: 1040, y: 640 }, to = { x: 490, y: 330 } } = {}) {
    const source = spawn(sourceBinary, ['--at', `${from.x},${from.y}`, ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
    let said = '';
    source.stdout.on('data', (d) => { said += String(d); });
    try {
      const end = Date.now() + 15_000;
      while (!said.includes('ready') && Date.now() < end) await sleep(100);
      if (!said.includes('ready')) return 'no answer';
      const start = { x: from.x + 100, y: from.y + 60 };
      xdotool('mousemove', String(start.x), String(start.y));
      await sleep(150);
      xdotool('mousedown', '1');
      await sleep(150);
      const steps = 24;
      for (let i = 1; i <= steps; i++) {
        const x = Math.round(start.x + ((to.x - start.x) * i) / steps);
        const y = Math.round(start.y + ((to.y - start.y) * i) / steps);
        xdotool('mousemove', String(x), String(y));
        await sleep(40);
      }
      await sleep(400);  // the target answers the last motion before the button is let go
      xdotool('mouseup', '1');
      const until = Date.now() + 10_000;
      while (!/dropped|cancelled/.test(said) && Date.now() < until) await sleep(100);
      return said.includes('dropped') ? 'dropped' : said.includes('cancelled') ? 'cancelled' : 'no answer';
    } finally {
      source.kill('SIGTERM');
    }
  }
}
