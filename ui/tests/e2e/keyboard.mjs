// What a keyboard user relies on in every overlay of the page, checked for a table of them:
// a dialog (or popover) opened with Enter takes the focus, Tab and Shift+Tab go round inside
// it, Escape closes it and the focus is back on what opened it; a menu opened from its
// button moves with the arrow keys and closes on Escape the same way; a tab set moves with
// the arrow keys.
//
//   await checkOverlaysByKeyboard(page, check, [
//     { kind: 'dialog', name: 'the help dialog', opener: '#help-button' },
//     { kind: 'menu', name: 'the theme menu', opener: '#theme-button' },
//     { kind: 'tabs', name: 'the home tabs', tab: '[data-testid="tab-new"]' },
//   ]);
// Selectors are Playwright's. `dialog` names the layer when it is not the only one of its
// role; `prepare` runs before opening (for an overlay inside another one, or one that needs a
// state) and `after` once it is closed.

const LAYER = '[role="dialog"], [role="alertdialog"]';

/** A number that stays with the focused element, and whether it lies inside `layer`. */
const focusStop = (page, layer) =>
  page.evaluate((selector) => {
    const active = document.activeElement;
    const layers = [...document.querySelectorAll(selector)];
    const top = layers.at(-1);
    if (!active || active === document.body) return { stop: 0, inside: false };
    if (!active.dataset.focusStop) {
      window.__focusStopCount = (window.__focusStopCount ?? 0) + 1;
      active.dataset.focusStop = String(window.__focusStopCount);
    }
    return {
      stop: active.dataset.focusStop,
      inside: !!top && top.contains(active),
      what: active.outerHTML.slice(0, 60),
    };
  }, layer);

/** Marks the opener, so that any selector of Playwright's can name it. */
const markOpener = (page, opener) =>
  page
    .evaluate(() =>
      document.querySelectorAll('[data-keyboard-opener]').forEach((el) => delete el.dataset.keyboardOpener),
    )
    .then(() =>
      page
        .locator(opener)
        .first()
        .evaluate((el) => (el.dataset.keyboardOpener = '1')),
    );

const openerHasFocus = (page) =>
  page
    .waitForFunction(() => document.activeElement?.dataset.keyboardOpener === '1', null, { timeout: 3000 })
    .then(
      () => true,
      () => false,
    );

async function checkDialog(page, check, { name, opener, dialog = LAYER, prepare, after, openKey = 'Enter' }) {
  if (prepare) await prepare();
  const layers = await page.locator(dialog).count();
  await markOpener(page, opener);
  await page.locator(opener).first().focus();
  await page.keyboard.press(openKey);
  await page.locator(dialog).nth(layers).waitFor();
  const opened = await page
    .waitForFunction(
      (selector) => [...document.querySelectorAll(selector)].at(-1)?.contains(document.activeElement),
      dialog,
      { timeout: 3000 },
    )
    .then(
      () => true,
      () => false,
    );
  check(opened, `${name}: opening it with the keyboard moves the focus inside`);

  const first = await focusStop(page, dialog);
  let wrapped = false;
  let stayed = true;
  const seen = new Set([first.stop]);
  let last = first;
  for (let i = 0; i < 200 && !wrapped; i += 1) {
    await page.keyboard.press('Tab');
    const now = await focusStop(page, dialog);
    stayed &&= now.inside;
    // Stops inside a media element's controls keep the element as the focused one.
    seen.add(now.stop);
    wrapped = now.stop === first.stop && seen.size > 1 && last.stop !== first.stop;
    if (now.stop !== first.stop) last = now;
  }
  check(
    stayed && wrapped,
    `${name}: Tab goes round inside it`,
    `${seen.size} stops, wrapped ${wrapped}, stayed ${stayed}`,
  );
  // A media element's own controls are stops inside it, so Shift+Tab may take a few presses
  // to leave it.
  let back = first;
  let backInside = true;
  for (let i = 0; i < 15 && back.stop === first.stop; i += 1) {
    await page.keyboard.press('Shift+Tab');
    back = await focusStop(page, dialog);
    backInside &&= back.inside;
  }
  check(
    backInside && back.stop === last.stop && last.stop !== first.stop,
    `${name}: Shift+Tab from the first stop goes round to the last one`,
    `${first.what} -> ${back.what}`,
  );

  await page.keyboard.press('Escape');
  const closed = await page
    .waitForFunction(([selector, count]) => document.querySelectorAll(selector).length === count, [dialog, layers], {
      timeout: 3000,
    })
    .then(
      () => true,
      () => false,
    );
  check(closed, `${name}: Escape closes it`);
  check(await openerHasFocus(page), `${name}: the focus is back on what opened it`);
  if (after) await after();
}

async function checkMenu(page, check, { name, opener, prepare }) {
  if (prepare) await prepare();
  await markOpener(page, opener);
  await page.locator(opener).first().focus();
  await page.keyboard.press('Enter');
  await page.locator('[role="menu"]').waitFor();
  const focusedItem = () =>
    page
      .waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem', null, { timeout: 3000 })
      .then(
        () => page.evaluate(() => document.activeElement.textContent),
        () => null,
      );
  const firstItem = await focusedItem();
  check(firstItem !== null, `${name}: opening it with the keyboard focuses its first item`, firstItem);
  await page.keyboard.press('ArrowDown');
  const nextItem = await page
    .waitForFunction(
      (before) =>
        document.activeElement?.getAttribute('role') === 'menuitem' && document.activeElement.textContent !== before,
      firstItem,
      { timeout: 3000 },
    )
    .then(
      () => true,
      () => false,
    );
  check(nextItem, `${name}: the down arrow moves to the next item`);
  await page.keyboard.press('Escape');
  await page
    .locator('[role="menu"]')
    .waitFor({ state: 'detached', timeout: 3000 })
    .catch(() => {});
  check((await page.locator('[role="menu"]').count()) === 0, `${name}: Escape closes it`);
  check(await openerHasFocus(page), `${name}: the focus is back on its button`);
}

async function checkTabs(page, check, { name, tab, prepare, activates = true }) {
  if (prepare) await prepare();
  await page.locator(tab).first().focus();
  const before = await page.evaluate(() => document.activeElement.textContent);
  await page.keyboard.press('ArrowRight');
  const moved = await page
    .waitForFunction(
      (text) => document.activeElement?.getAttribute('role') === 'tab' && document.activeElement.textContent !== text,
      before,
      { timeout: 3000 },
    )
    .then(
      () => true,
      () => false,
    );
  check(moved, `${name}: the right arrow moves to the next tab`);
  if (!activates) await page.keyboard.press('Enter');
  // The stores tell the page of a change once per frame: wait for the tab to be shown.
  const shown = await page
    .waitForFunction(() => document.activeElement?.getAttribute('aria-selected') === 'true', null, { timeout: 3000 })
    .then(
      () => true,
      () => false,
    );
  check(shown, `${name}: the tab reached is the one shown`);
  await page.keyboard.press('ArrowLeft');
  if (!activates) await page.keyboard.press('Enter');
  // The focus moves when the tabs render again: wait for it as for the right arrow.
  await page
    .waitForFunction((text) => document.activeElement?.textContent === text, before, { timeout: 3000 })
    .catch(() => {});
  const backText = await page.evaluate(() => document.activeElement.textContent);
  check(backText === before, `${name}: the left arrow goes back`, backText);
}

export async function checkOverlaysByKeyboard(page, check, overlays) {
  for (const overlay of overlays) {
    if (overlay.kind === 'menu') await checkMenu(page, check, overlay);
    else if (overlay.kind === 'tabs') await checkTabs(page, check, overlay);
    else await checkDialog(page, check, overlay);
  }
}
