// Update checks of the packed page with the stand-in shell: an optional update offered with
// its action, the default offer when the update server answers 500, a mandatory install, a
// failing mandatory install counted by the guard, and the forced-update page when the guard
// says so (whose retry never reports failures).
//   node tests/e2e/update.mjs
import {
  launchChromium,
  recordedCalls,
  serveDist,
  standInPage,
  startWatchdog,
  Tally,
  waitForToast,
} from './harness.mjs';

const stopWatchdog = startWatchdog(100_000);
const tally = new Tally();
const check = tally.check.bind(tally);
const server = await serveDist();
const browser = await launchChromium();

function configure(standIn, options) {
  const guard = { shouldForceUpdate: false, effectiveFailCount: options.failCount ?? 0, lastSuccessAtMs: null };
  standIn.handle('check_hardware_acceleration', () => ({
    h264_hardware: false,
    hevc_hardware: false,
    prores_hardware: false,
  }));
  standIn.handle('run_self_check', () => ({ fs_permission: true, fs_error: null }));
  standIn.handle('plugin:updater|check', () => {
    if (options.checkFails) throw options.checkFails;
    return options.update ?? null;
  });
  standIn.handle('plugin:updater|download_and_install', () => {
    if (options.downloadFails) throw options.downloadFails;
    return null;
  });
  standIn.handle('plugin:process|restart', () => null);
  standIn.handle('updater_guard_get_status', () => ({ ...guard }));
  standIn.handle('updater_guard_report_success', () => {
    Object.assign(guard, { effectiveFailCount: 0, lastSuccessAtMs: 1_700_000_000_000, shouldForceUpdate: false });
    return { ...guard };
  });
  standIn.handle('updater_guard_report_failure', () => {
    guard.effectiveFailCount += 1;
    guard.shouldForceUpdate = guard.effectiveFailCount >= 20;
    return { ...guard };
  });
}

async function scenario(options, latest) {
  const page = await standInPage(browser, configure, options);
  await page.route('**/api/app/latest', (route) =>
    latest.status === 200
      ? route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'access-control-allow-origin': '*' },
          body: JSON.stringify(latest.body),
        })
      : route.fulfill({ status: latest.status, headers: { 'access-control-allow-origin': '*' }, body: 'down' }),
  );
  await page.goto(`${server.url}#/`);
  await page.waitForSelector('#app-layout, #force-update-page');
  return page;
}

const callsOf = async (page, cmd) => (await recordedCalls(page, cmd)).length;

try {
  // Optional: the offer with version and notes; its action installs and restarts.
  let page = await scenario(
    { update: { rid: 7, version: '0.2.0' } },
    { status: 200, body: { mandatory: false, version: '0.2.0', notes: 'Faster exports' } },
  );
  const offer = await waitForToast(page, 'New update available');
  check(
    offer?.includes('New update available 0.2.0') && offer.includes('Faster exports'),
    'an optional update is offered with version and notes',
    offer,
  );
  check((await callsOf(page, 'updater_guard_report_success')) === 1, 'a successful check reports a guard success');
  check(
    (await callsOf(page, 'plugin:updater|download_and_install')) === 0,
    'nothing is installed before the user asks',
  );
  await page.click('[data-sonner-toast] button:has-text("Update")');
  check((await waitForToast(page, 'Update success')) !== null, 'the offer\'s action ends with "Update success"');
  const install = await recordedCalls(page, 'plugin:updater|download_and_install');
  check(
    install.length === 1 && install[0].args.rid === 7 && (await callsOf(page, 'plugin:process|restart')) === 1,
    'the action downloads, installs and restarts',
    JSON.stringify(install),
  );
  await page.close();

  // The update server answering 500: the default offer without a version.
  page = await scenario({ update: { rid: 1, version: '0.2.0' } }, { status: 500 });
  const plain = await waitForToast(page, 'New update available');
  check(
    plain?.startsWith('New update available') &&
      !plain.includes('0.2.0') &&
      plain.includes('Click to download and restart.'),
    'a 500 from the update server gives the default offer',
    plain,
  );
  await page.close();

  // Mandatory: installed at once, no offer.
  page = await scenario(
    { update: { rid: 2, version: '0.3.0' } },
    { status: 200, body: { mandatory: true, version: '0.3.0' } },
  );
  check((await waitForToast(page, 'Update success')) !== null, 'a mandatory update is installed without asking');
  check((await callsOf(page, 'plugin:process|restart')) === 1, 'and the program restarts');
  check((await page.$('[data-sonner-toast] button')) === null, 'no offer with a button is shown');
  await page.close();

  // Mandatory with a failing download: "Update failed" and a guard failure.
  page = await scenario(
    { update: { rid: 3, version: '0.3.0' }, downloadFails: 'download interrupted' },
    { status: 200, body: { mandatory: true } },
  );
  const failed = await waitForToast(page, 'Update failed');
  check(failed?.includes('Please try again later.'), 'a failing mandatory install ends as "Update failed"', failed);
  check((await waitForToast(page, 'Update success', 500)) === null, 'never as "Update success"');
  const reports = await recordedCalls(page, 'updater_guard_report_failure');
  check(
    reports.length === 1 && reports[0].args.reason === 'download interrupted',
    'the guard gets the failure with its reason',
    JSON.stringify(reports),
  );
  check((await page.$('#app-sidebar')) !== null, 'below the threshold the frame stays');
  await page.close();

  // A failed check the guard answers with shouldForceUpdate: the forced-update page.
  page = await scenario({ checkFails: 'update server unreachable', failCount: 19 }, { status: 500 });
  await page.waitForSelector('#force-update-page');
  check((await page.evaluate(() => location.hash)) === '#/force-update', 'the window shows "#/force-update"');
  check((await page.$('#app-sidebar')) === null && (await page.$('#app-header')) === null, 'without sidebar or header');
  await page.waitForFunction(() => document.getElementById('force-update-fail-count')?.textContent?.endsWith('20'));
  check(
    (await page.textContent('#force-update-last-success')) === 'Last successful check: N/A',
    'no success yet shows "N/A"',
    await page.textContent('#force-update-last-success'),
  );
  await page.click('#force-update-retry');
  await page.waitForFunction(() => document.getElementById('force-update-retry')?.textContent === 'Retry Update');
  check((await callsOf(page, 'updater_guard_report_failure')) === 1, 'a failing retry reports no failure');
  check((await page.textContent('#force-update-fail-count')) === 'Failed checks: 20', 'the count stays as it was');
  check((await page.evaluate(() => location.hash)) === '#/force-update', 'and the page stays');
  await page.close();
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  stopWatchdog();
}
tally.finish();
