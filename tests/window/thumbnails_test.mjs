// Thumbnails that outlive the native cache, in the real window with the program's native side:
// the cache is made small (32 entries for 30 s), so that most of 300 listed pictures lose
// their thumbnail file before the user scrolls to them. Scrolling through every row, each
// picture the page shows has loaded (asked for again where its file was gone), or its row
// shows the kind's icon: no image ends loaded with nothing to show. A file that fails to load
// fills its row's slot instead of leaving an empty band below it.
//
//   node thumbnails_test.mjs --driver /usr/bin/WebKitWebDriver --binary <nolu-window-app-host> --out <dir>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { navigate, pickFiles, runWindowTest, saveScreenshot, waitForFrame, waitInPage } from './window_driver.mjs';
import { makePictures, waitForEntries } from './long_list.mjs';

const PICTURES = 300;
const CACHE = { entries: 32, seconds: 30 };

function makeMedia(folder) {
  // A PNG name over bytes no decoder reads: its probe fails.
  const broken = join(folder, 'broken.png');
  writeFileSync(broken, 'not a picture');
  return { broken, pictures: makePictures(folder, PICTURES) };
}

// The list's pictures now: the broken ones (loaded with nothing to show), those still on their
// way (a picture loading or a tile waiting for its thumbnail), and those asked for again.
const PICTURES_NOW = `const list = document.querySelector('[data-testid="task-list"]');
  const images = [...list.querySelectorAll('img')];
  return {
    broken: images.filter((i) => i.complete && i.naturalWidth === 0).map((i) => i.getAttribute('src')),
    pending: images.filter((i) => !i.complete).length + list.querySelectorAll('[data-testid="tile-loading"]').length,
    reloaded: images.filter((i) => i.complete && i.naturalWidth > 0 && i.src.includes('reload=1')).length,
    rows: list.querySelectorAll('[data-testid="converter-row"]').length,
  };`;

/**
 * Waits until the pictures in view have settled (none on its way, none broken) and what they
 * are then; after 30 s, what they are still. A picture may read as broken for a moment before
 * its error reaches the page, so only one that stays broken counts.
 */
async function settledPictures(driver) {
  const settled = await waitInPage(driver, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const now = (() => { ${PICTURES_NOW} })();
    return now.pending === 0 && now.broken.length === 0 ? now : null;`, [], 30_000);
  return settled ?? driver.execute(PICTURES_NOW);
}

async function failedRowFillsItsSlot({ win, check }) {
  const sizes = await win.driver.execute(`const row = document.querySelector('[data-testid="task-load-error"]');
    const slot = row && row.closest('[data-row-slot]');
    if (!slot) return null;
    const padding = parseFloat(getComputedStyle(slot).paddingBottom) || 0;
    return { row: row.getBoundingClientRect().height, room: slot.getBoundingClientRect().height - padding };`);
  check(sizes && Math.abs(sizes.row - sizes.room) <= 1, 'the row of a file that fails to load fills its slot', JSON.stringify(sizes));
}

async function scrollThroughEveryRow({ win, check, outDir }) {
  const { driver } = win;
  const height = await driver.execute(`const list = document.querySelector('[data-testid="task-list"]');
    list.scrollTop = 0;
    return { view: list.clientHeight, total: list.scrollHeight };`);
  const broken = [];
  let reloaded = 0;
  let steps = 0;
  for (let top = 0; ; top += Math.max(100, Math.floor(height.view * 0.8))) {
    await driver.execute(`document.querySelector('[data-testid="task-list"]').scrollTop = arguments[0];`, [top]);
    const now = await settledPictures(driver);
    broken.push(...now.broken);
    reloaded = Math.max(reloaded, now.reloaded);
    steps++;
    if (steps === 1) await saveScreenshot(driver, outDir, 'thumbnails-top');
    // One broken picture is enough to fail; the rest of the list would only take long to say so.
    if (broken.length > 0) break;
    const end = await driver.execute(`const list = document.querySelector('[data-testid="task-list"]');
      return list.scrollTop + list.clientHeight >= list.scrollHeight - 1;`);
    if (end) break;
  }
  await saveScreenshot(driver, outDir, 'thumbnails-bottom');
  check(steps > 10, `the list scrolls through ${PICTURES} rows`, `${steps} steps over ${JSON.stringify(height)}`);
  check(broken.length === 0, 'no picture in any row ends loaded with nothing to show', broken.slice(0, 5).join(' | '));
  check(reloaded > 0, 'pictures whose thumbnail file had gone were asked for again and show', `${reloaded} in one view`);
}

runWindowTest(
  {
    label: 'thumbnails',
    watchdogMs: 400_000,
    prepare: async (world) => makeMedia(world.home),
    windowOptions: () => ({ args: [`--thumbnail-cache=${CACHE.entries},${CACHE.seconds}`] }),
  },
  async (t) => {
    const { win, context, check } = t;
    check(await waitForFrame(win.driver), 'the packed page loads with the real command table');
    check(await navigate(win.driver, '/converter', 'Converter'), 'the converter shows');
    const paths = [context.broken, ...context.pictures];
    await pickFiles(win, paths);
    // Every picture is probed; the broken file's entry stays unprobed, with its failure shown.
    check(await waitForEntries(win.driver, paths.length, `e.probed || e.path === ${JSON.stringify(context.broken)}`, 240_000),
      `${PICTURES} pictures and a broken file are listed and probed`);
    await failedRowFillsItsSlot(t);
    await scrollThroughEveryRow(t);
  },
);
