// The task history and My Files pages in Chromium against the in-page stand-in of the
// shell: paging, sorting, search, the duration and name cells, reveal, the unread badge;
// filters, debounced search, load more, selection, single and batch delete, the menus and
// the information dialog.
//   node tests/e2e/history.mjs
import { buildHarness, checker, launch, makeWorkDir, removeDir, serve, watchdog } from './page-harness.mjs';

const timer = watchdog(180_000, 'the history pages test');
const { check, finish } = checker();
const work = await makeWorkDir('history');
const { server, url } = await serve(await buildHarness(work));
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });

/** Runs in the page before its scripts: a history the stand-in filters, sorts and pages. */
function installStandIn({ now }) {
  const entry = (n, over = {}) => ({
    id: `t${n}`,
    task_type: 'convert',
    media_type: 'video',
    status: 'finished',
    input_path: `/in/source${n}.mkv`,
    output_path: `/out/clip_${String(n).padStart(2, '0')}.mp4`,
    output_size: 1024 * n,
    output_duration: null,
    title: null,
    thumbnail: null,
    created_at: now - n * 60_000,
    finished_at: now - n * 60_000 + 5_000,
    error_message: null,
    is_favorite: false,
    ...over,
  });
  const history = [
    entry(1, { output_path: '/out/holiday_video_final.mp4', task_type: 'convert-denoise' }),
    entry(2, { status: 'processing', created_at: now - 3_725_000, finished_at: 0 }),
    entry(3, { created_at: 1_700_000_000, finished_at: 1_700_000_075_000 }),
    ...Array.from({ length: 8 }, (_, i) => entry(i + 4)),
  ];
  const files = [
    entry(1, { output_path: '/out/report.final.mp4', output_size: 1536, title: null }),
    entry(2, { media_type: 'gif', output_path: '/out/anim.gif', title: 'Animated' }),
    entry(3, { media_type: 'image', output_path: '/out/photo.png', title: 'Photo' }),
    entry(4, { output_path: '/out/README', title: null }),
    ...Array.from({ length: 13 }, (_, i) => entry(i + 5, { title: `File ${i + 5}` })),
  ];
  const page = (list, { limit, offset, keyword, sortBy, sortOrder }, nameOf) => {
    const wanted = keyword
      ? list.filter((e) => `${e.output_path} ${e.input_path} ${e.title ?? ''}`.includes(keyword))
      : list;
    const key = sortBy === 'output_name' || sortBy === 'name' ? nameOf : (e) => e.created_at;
    const sorted = [...wanted].sort(
      (a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0) * (sortOrder === 'asc' ? 1 : -1),
    );
    return sorted.slice(offset, offset + limit);
  };
  window.__NOLU_STAND_IN__ = (standIn) => {
    standIn
      .handle('get_task_history', (args) => page(history, args, (e) => e.output_path))
      .handle('get_my_files', (args) => {
        const kind = args.mediaType;
        const list = kind
          ? files.filter((e) => e.media_type === kind || (kind === 'image' && e.media_type === 'gif'))
          : files;
        return page(list, args, (e) => e.title ?? e.output_path);
      })
      .handle('delete_task_history', ({ id }) => {
        if (id === 't8') throw 'database is locked';
        return null;
      })
      .handle('plugin:opener|reveal_item_in_dir', () => null)
      .handle('generate_media_thumbnail', ({ requestId }) => {
        setTimeout(() => standIn.emit('media_thumbnail', { requestId, result: null, error: null }), 10);
        return null;
      });
  };
  localStorage.setItem(
    'app_store',
    JSON.stringify({
      state: { pinnedPaths: [], recentPaths: [], usageCounts: {}, unreadFinishedCount: 3 },
      version: 0,
    }),
  );
}

async function openPage(route) {
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.addInitScript(installStandIn, { now: Date.now() });
  await page.goto(`${url}#/${route}`);
  return page;
}

const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__NOLU_STAND_IN_INSTANCE__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const lastCall = async (page, cmd) => (await callsOf(page, cmd)).at(-1);
const cellTexts = (page, column) =>
  page.$$eval(`[data-testid="task-row"] td[data-col="${column}"]`, (cells) => cells.map((c) => c.textContent));

async function tasksPage() {
  const page = await openPage('tasks');
  await page.waitForSelector('[data-testid="task-row"]');
  check(
    JSON.stringify(await lastCall(page, 'get_task_history')) ===
      '{"limit":11,"offset":0,"sortBy":"created_at","sortOrder":"desc"}',
    'the first load asks for 11 rows from 0, newest first',
    JSON.stringify(await lastCall(page, 'get_task_history')),
  );
  check((await page.locator('[data-testid="task-row"]').count()) === 10, 'a page shows ten rows');
  const unread = await page.evaluate(() => JSON.parse(localStorage.getItem('app_store')).state.unreadFinishedCount);
  check(unread === 0, 'opening the page clears the unread count', String(unread));

  const names = await cellTexts(page, 'output_name');
  const types = await cellTexts(page, 'task_type');
  check(
    names[0] === 'holida..._final' && (await cellTexts(page, 'file_format'))[0] === 'mp4',
    'a long name is shortened, the format shown',
    names[0],
  );
  check(types[0] === 'Noise Reduction' && types[1] === 'Convert', 'every task type is named in words', types.join());
  const running = () =>
    page.textContent('[data-status="processing"] >> xpath=ancestor::tr >> td[data-col="output_duration"]');
  const startedAgo = await running();
  check(startedAgo.startsWith('1:2:'), 'a processing row counts from its start', startedAgo);
  await page
    .waitForFunction(
      (before) =>
        document
          .querySelector('[data-status="processing"]')
          ?.closest('tr')
          ?.querySelector('[data-col="output_duration"]')?.textContent !== before,
      startedAgo,
      { timeout: 3000 },
    )
    .catch(() => {});
  check((await running()) !== startedAgo, 'and counts up each second');
  const status = await page.locator('[data-testid="task-row"] [data-status="processing"]').textContent();
  check(status === 'Processing', 'the status reads from the language pack', status);

  const next = page.getByRole('button', { name: 'Next' });
  check(await next.isEnabled(), 'eleven entries enable "Next"');
  await next.click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-row"]').length === 1);
  check(
    (await lastCall(page, 'get_task_history')).offset === 10 &&
      (await cellTexts(page, 'index'))[0] === '11' &&
      (await page.textContent('[data-testid="tasks-page"]')) === 'Page 2',
    'page 2 shows the eleventh entry with index 11',
  );
  check(await next.isDisabled(), 'the last page disables "Next"');
  const mixed = (await cellTexts(page, 'output_duration'))[0];
  check(mixed === '0:1:15', 'seconds and milliseconds mix in the duration', mixed);
  await page.getByRole('button', { name: 'Previous' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-row"]').length === 10);

  await page.getByRole('button', { name: 'Output Name' }).click();
  await page.waitForFunction(() => document.querySelector('th[aria-sort="ascending"]'));
  let query = await lastCall(page, 'get_task_history');
  check(
    query.sortBy === 'output_name' && query.sortOrder === 'asc',
    'the name header sorts ascending first',
    JSON.stringify(query),
  );
  await page.getByRole('button', { name: 'Output Name' }).click();
  await page.waitForFunction(() => document.querySelector('th[aria-sort="descending"]'));
  query = await lastCall(page, 'get_task_history');
  check(
    query.sortBy === 'output_name' && query.sortOrder === 'desc',
    'and descending on the second click',
    JSON.stringify(query),
  );
  await page.getByRole('button', { name: 'Started At' }).click();
  await page.waitForTimeout(200);
  query = await lastCall(page, 'get_task_history');
  check(
    query.sortBy === 'created_at' && query.sortOrder === 'asc',
    'another header sorts that column ascending',
    JSON.stringify(query),
  );

  const before = (await callsOf(page, 'get_task_history')).length;
  await page.fill('input[placeholder="Search by name or path..."]', '  holiday ');
  await page.waitForTimeout(400);
  check((await callsOf(page, 'get_task_history')).length === before, 'typing alone loads nothing');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-row"]').length === 1);
  query = await lastCall(page, 'get_task_history');
  check(
    query.keyword === 'holiday' && query.offset === 0,
    'the search button sends the trimmed keyword from page 1',
    JSON.stringify(query),
  );

  await page.locator('[data-testid="task-row"] button[aria-label="Open Folder"]').first().click();
  await page.waitForTimeout(200);
  const reveal = await lastCall(page, 'plugin:opener|reveal_item_in_dir');
  check(
    reveal?.path === '/out/holiday_video_final.mp4',
    'open folder reveals a finished output',
    JSON.stringify(reveal),
  );

  await page.fill('input[placeholder="Search by name or path..."]', '');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="task-row"]').length === 10);
  await page.locator('[data-status="processing"]').locator('xpath=ancestor::tr').locator('button').click();
  const toast = await page.waitForSelector('[data-sonner-toast]', { timeout: 5000 }).then(
    (t) => t.textContent(),
    () => null,
  );
  check(toast === 'Task is still running', 'an unfinished task is not revealed', toast);
  await page.close();
}

const cardCount = (page) => page.locator('[data-testid="file-card"]').count();

async function myFilesPage() {
  const page = await openPage('my-files');
  await page.waitForSelector('[data-testid="file-card"]');
  let query = await lastCall(page, 'get_my_files');
  check(
    JSON.stringify(query) === '{"limit":9,"offset":0,"sortBy":"date","sortOrder":"desc"}' &&
      (await cardCount(page)) === 8,
    'the first page asks for 9 and shows 8',
    JSON.stringify(query),
  );
  await page.getByRole('button', { name: 'Load More' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 16);
  check((await lastCall(page, 'get_my_files')).offset === 8, 'load more asks from 8 and appends');
  await page.getByRole('button', { name: 'Load More' }).click();
  await page.waitForSelector('[data-testid="myfiles-loaded-all"]');
  check(
    (await cardCount(page)) === 17 && (await page.getByRole('button', { name: 'Load More' }).count()) === 0,
    '17 entries end with "All files loaded"',
  );

  const before = (await callsOf(page, 'get_my_files')).length;
  await page.locator('input[placeholder="Search files..."]').pressSequentially('File ');
  await page.waitForTimeout(700);
  const searches = (await callsOf(page, 'get_my_files')).slice(before);
  check(
    searches.length === 1 && searches[0].keyword === 'File' && searches[0].offset === 0,
    'five quick letters load once, trimmed',
    JSON.stringify(searches),
  );
  await page.fill('input[placeholder="Search files..."]', '');
  await page.waitForTimeout(500);

  await page.getByRole('tab', { name: 'Image' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 2);
  query = await lastCall(page, 'get_my_files');
  const titles = await page.$$eval('[data-testid="file-card"] > div:last-child', (d) => d.map((x) => x.textContent));
  check(
    query.mediaType === 'image' && titles.includes('Animated') && titles.includes('Photo'),
    'the image tab lists images and GIFs',
    `${JSON.stringify(query)} ${titles}`,
  );
  await page.getByRole('tab', { name: 'All' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-card"]').length === 8);
  check(!('mediaType' in (await lastCall(page, 'get_my_files'))), '"All" sends no media type');
  await page.getByRole('button', { name: 'Descending' }).click();
  await page.waitForTimeout(300);
  check((await lastCall(page, 'get_my_files')).sortOrder === 'asc', 'the order button flips the order');
  await page.getByRole('button', { name: 'Ascending' }).click();
  await page.waitForTimeout(300);

  const card = (id) => page.locator(`[data-testid="file-card"][data-id="${id}"]`);
  await card('t1').click({ button: 'right' });
  await page.getByTestId('myfiles-context-menu').getByRole('button', { name: 'Details' }).click();
  const info = await page.$$eval('[data-testid="info-panel"] [data-info]', (rows) =>
    Object.fromEntries(rows.map((r) => [r.dataset.info, r.lastElementChild.textContent])),
  );
  check(
    info['info.file_name'] === 'report.final' &&
      info['info.format'] === 'MP4' &&
      info['info.file_size'] === '1.50 KB' &&
      info['info.file_type'] === 'Video' &&
      !('info.duration' in info),
    'the details of a card without a title',
    JSON.stringify(info),
  );
  await page.click('button[aria-label="Close"]');
  await card('t4').click({ button: 'right' });
  await page.getByTestId('myfiles-context-menu').getByRole('button', { name: 'Details' }).click();
  check(
    (await page.textContent('[data-testid="info-panel"] [data-info="info.format"] dd')) === 'Unknown',
    'a name without a dot has no format',
  );
  await page.click('button[aria-label="Close"]');

  await card('t1').click({ button: 'right' });
  await page.getByTestId('myfiles-context-menu').getByRole('button', { name: 'Show in Folder' }).click();
  await page.waitForTimeout(150);
  check(
    (await lastCall(page, 'plugin:opener|reveal_item_in_dir'))?.path === '/out/report.final.mp4',
    'the context menu reveals the output',
  );

  await card('t5').hover();
  await card('t5').getByTestId('card-menu-button').hover();
  await card('t5')
    .getByTestId('card-menu')
    .getByRole('button', { name: 'Remove from List (the file stays on disk)' })
    .click();
  await page.waitForTimeout(200);
  check(
    (await lastCall(page, 'delete_task_history'))?.id === 't5' && (await card('t5').count()) === 0,
    'the card menu deletes one card',
  );
  await card('t6').hover();
  await card('t6').getByTestId('card-menu-button').hover();
  await page.mouse.move(5, 5);
  await page.waitForTimeout(400);
  check((await card('t6').getByTestId('card-menu').count()) === 0, 'the card menu closes after the pointer leaves');

  // From the keyboard: the card's buttons show while focus is inside it, Enter opens the
  // menu and Escape closes it.
  await page.mouse.move(5, 5);
  await card('t7').locator('[tabindex="0"]').first().focus();
  await page.keyboard.press('Tab');
  check(
    await card('t7')
      .getByTestId('card-select')
      .evaluate((el) => el === document.activeElement),
    'Tab reaches the card select',
  );
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  check((await card('t7').getByTestId('card-menu').count()) === 1, 'Enter on the card menu button opens the menu');
  await page.keyboard.press('Escape');
  check((await card('t7').getByTestId('card-menu').count()) === 0, 'Escape closes the card menu');

  await card('t6').hover();
  await card('t6').getByTestId('card-select').click();
  await card('t7').hover();
  await card('t7').getByTestId('card-select').click();
  const bar = page.getByTestId('selection-bar');
  check((await bar.textContent()).includes('Select all (2/7)'), 'the selection bar counts', await bar.textContent());
  await bar.locator('input[type="checkbox"]').click();
  check((await bar.textContent()).includes('Select all (7/7)'), 'the check box selects all loaded cards');
  await bar.locator('input[type="checkbox"]').click();
  check((await bar.count()) === 0, 'and clears the selection when all were selected');

  await card('t6').hover();
  await card('t6').getByTestId('card-select').click();
  await card('t7').hover();
  await card('t7').getByTestId('card-select').click();
  await bar.getByRole('button', { name: 'Remove from List (the file stays on disk)' }).click();
  await page.waitForTimeout(200);
  check((await cardCount(page)) === 5 && (await bar.count()) === 0, 'the batch delete removes the selected cards');

  await card('t4').hover();
  await card('t4').getByTestId('card-select').click();
  await card('t8').hover();
  await card('t8').getByTestId('card-select').click();
  await bar.getByRole('button', { name: 'Remove from List (the file stays on disk)' }).click();
  await page.waitForTimeout(200);
  check(
    (await cardCount(page)) === 5 && (await bar.textContent()).includes('(2/5)'),
    'a partly failed batch delete keeps cards and selection',
  );
  await page.close();
}

try {
  await tasksPage();
  await myFilesPage();
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  timer();
  await removeDir(work);
}
process.exit(finish());
