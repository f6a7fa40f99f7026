// Every route of the packed page at the window's smallest size (980x600), in both languages
// and both themes, against the stand-in: native controls follow the theme (color-scheme),
// every enabled button, label, tab, link and select is legible (WCAG AA contrast of 4.5:1),
// disabled buttons look disabled, every control lies inside the window and is not covered,
// and the English interface shows no Chinese. A screenshot of each route is kept.
//   node tests/e2e/routes.mjs [screenshot-folder]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, serveDist, standInPage, startWatchdog, Tally } from './harness.mjs';

const stopWatchdog = startWatchdog(170_000);
const tally = new Tally();
const check = tally.check.bind(tally);
const shots = process.argv[2];
if (shots) await mkdir(shots, { recursive: true });
const server = await serveDist();
const browser = await launchChromium();

const ROUTES = ['/', '/converter', '/compressor', '/denoise', '/my/files', '/tasks', '/metadata', '/watermark'];

function configure(standIn) {
  standIn.handle('check_hardware_acceleration', () => ({
    h264_hardware: false,
    hevc_hardware: false,
    prores_hardware: false,
  }));
  standIn.handle('plugin:secure-store|get', () => null);
  standIn.handle('plugin:updater|check', () => null);
  standIn.handle('updater_guard_report_success', () => ({
    shouldForceUpdate: false,
    effectiveFailCount: 0,
    lastSuccessAtMs: 1,
  }));
  const row = (id, type, media, path, status) => ({
    id,
    task_type: type,
    media_type: media,
    status,
    input_path: `/home/u/in/${path}`,
    output_path: `/home/u/Downloads/${path}`,
    output_size: 123456,
    output_duration: '3.000',
    title: null,
    thumbnail: null,
    created_at: 1700000000000,
    finished_at: 1700000003000,
    error_message: status === 'error' ? 'Unsupported format: xyz' : null,
  });
  const rows = [
    row('a', 'convert-to-video', 'video', 'holiday-with-a-rather-long-file-name.mp4', 'finished'),
    row('b', 'compress-image', 'image', 'photo.png', 'finished'),
    row('c', 'convert-denoise', 'audio', 'voice.m4a', 'error'),
  ];
  standIn.handle('get_task_history', () => rows);
  standIn.handle('get_my_files', () =>
    rows.filter((r) => r.status === 'finished').map((r) => ({ ...r, is_favorite: false })),
  );
  standIn.handle('media_task_has_running_by_type', () => false);
}

// Runs in the page: the findings of one route as plain data.
function inspect() {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  // Any CSS colour (rgb, oklab, color-mix, ...) as straight RGBA 0..255 with alpha 0..1.
  const rgba = (color) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
  };
  const over = (top, bottom) => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a).concat(a);
  };
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The solid colour behind an element, or null where a picture or gradient lies behind it.
  const backdrop = (el) => {
    const chain = [];
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) chain.push(node);
    let colour = rgba(getComputedStyle(document.documentElement).backgroundColor);
    if (colour[3] < 1) colour = over(colour, [255, 255, 255, 1]);
    for (const node of chain.reverse()) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      const own = rgba(style.backgroundColor);
      own[3] *= Number(style.opacity);
      if (own[3] > 0) colour = over(own, colour);
    }
    return colour;
  };
  const opacityOf = (el) => {
    let o = 1;
    for (let node = el; node && node.nodeType === 1; node = node.parentElement)
      o *= Number(getComputedStyle(node).opacity);
    return o;
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return (
      r.width > 0 &&
      r.height > 0 &&
      style.visibility !== 'hidden' &&
      opacityOf(el) > 0.05 &&
      !el.closest('[aria-hidden="true"], .sr-only, [hidden]')
    );
  };
  const ownText = (el) =>
    [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '') ||
    [...el.querySelectorAll(':scope > span, :scope > div')].some(
      (c) => c.childNodes.length > 0 && c.textContent.trim() !== '',
    );
  const describe = (el) =>
    `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`;

  const lowContrast = [];
  const enabledLook = [];
  const disabledLook = [];
  const outside = [];
  const covered = [];
  const controls = [
    ...document.querySelectorAll(
      'button, label, a, [role="tab"], select, th, input:not([type="hidden"]):not([type="file"])',
    ),
  ].filter(shown);
  for (const el of controls) {
    const style = getComputedStyle(el);
    const disabled = el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true';
    if (el.tagName === 'BUTTON') (disabled ? disabledLook : enabledLook).push(opacityOf(el));
    if (!disabled && (ownText(el) || el.tagName === 'SELECT')) {
      const behind = backdrop(el);
      if (behind) {
        const text = rgba(style.color);
        text[3] *= opacityOf(el);
        const value = ratio(over(text, behind), behind);
        if (value < 4.5) lowContrast.push(`${describe(el)} ${value.toFixed(2)}:1`);
      }
    }
    const r = el.getBoundingClientRect();
    if (r.left < -1 || r.right > innerWidth + 1) outside.push(describe(el));
  }
  // Covered: scrolled into view, the control's centre is the control (or inside it).
  const coverable = controls.filter(
    (el) => el.matches('button, select, a, th, input, [role="tab"]') && !el.closest('[data-sonner-toaster]'),
  );
  // A name from the control itself (its text or aria-label), not only a hover title.
  const unnamed = controls
    .filter((el) => el.tagName === 'BUTTON' || el.getAttribute('role') === 'tab')
    .filter(
      (el) =>
        !(el.getAttribute('aria-label') || '').trim() && !el.textContent.trim() && !el.getAttribute('aria-labelledby'),
    )
    .map((el) => `${describe(el)} ${el.outerHTML.slice(0, 80)}`);
  return {
    lowContrast,
    enabledLook,
    disabledLook,
    outside,
    unnamed,
    coverable: coverable.length,
    covered,
    scrollWidth: document.documentElement.scrollWidth,
  };
}

function findCovered() {
  const covered = [];
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return (
      r.width > 0 &&
      r.height > 0 &&
      getComputedStyle(el).visibility !== 'hidden' &&
      !el.closest('[aria-hidden="true"], .sr-only, [hidden]')
    );
  };
  for (const el of document.querySelectorAll(
    'button, select, a, th, input:not([type="hidden"]):not([type="file"]), [role="tab"]',
  )) {
    if (!shown(el) || el.closest('[data-sonner-toaster]')) continue;
    if (Number(getComputedStyle(el).opacity) === 0) continue;
    el.scrollIntoView({ block: 'center', inline: 'center' });
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    const label = el.labels?.[0];
    if (!hit || !(el === hit || el.contains(hit) || hit.contains(el) || (label && label.contains(hit)))) {
      covered.push(
        `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}" under ${hit ? `${hit.tagName.toLowerCase()}.${String(hit.className).slice(0, 40)}` : 'nothing'}`,
      );
    }
  }
  window.scrollTo(0, 0);
  for (const el of document.querySelectorAll('*')) if (el.scrollTop) el.scrollTop = 0;
  return covered;
}

const pageShown = (page, route) =>
  page.waitForFunction((wanted) => {
    const area = document.getElementById('page-area');
    return (
      area &&
      area.dataset.path === wanted &&
      area.children.length > 0 &&
      !area.querySelector(':scope > .loader-wrapper')
    );
  }, route);

try {
  for (const lng of ['en', 'zh']) {
    for (const theme of ['light', 'dark']) {
      const page = await standInPage(browser, configure);
      await page.addInitScript(
        ({ lng: language, theme: chosen }) => {
          localStorage.setItem('nolu_lng', language);
          localStorage.setItem('theme', chosen);
        },
        { lng, theme },
      );
      await page.goto(`${server.url}#/`);
      await page.waitForSelector('#app-layout');
      // The collapsed sidebar shows icons only: its buttons must still be named.
      if (theme === 'dark') await page.click('#sidebar-toggle');
      // A primary button with and without `disabled`, as the pages draw them: the disabled one
      // must look different even where its own classes set no disabled style.
      const looks = await page.evaluate(() => {
        const make = (disabled) => {
          const b = document.createElement('button');
          b.className = 'rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground';
          b.textContent = 'Probe';
          b.disabled = disabled;
          document.body.append(b);
          const style = getComputedStyle(b);
          const look = { opacity: Number(style.opacity), cursor: style.cursor };
          b.remove();
          return look;
        };
        return { enabled: make(false), disabled: make(true) };
      });
      check(
        looks.enabled.opacity === 1 && looks.disabled.opacity <= 0.6 && looks.disabled.cursor === 'not-allowed',
        `${lng} ${theme}: a disabled button looks disabled`,
        JSON.stringify(looks),
      );
      for (const route of ROUTES) {
        const where = `${lng} ${theme} ${route}`;
        await page.evaluate((hash) => (location.hash = hash), `#${route}`);
        await pageShown(page, route);
        await page.waitForTimeout(500);
        const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
        check(scheme === theme, `${where}: native controls follow the theme (color-scheme)`, scheme);
        const found = await page.evaluate(inspect);
        check(
          found.lowContrast.length === 0,
          `${where}: every enabled button, label, tab, link and select reaches 4.5:1`,
          found.lowContrast.join('; '),
        );
        if (found.disabledLook.length > 0) {
          const faintest = Math.max(...found.disabledLook);
          check(faintest <= 0.6, `${where}: disabled buttons look disabled`, String(faintest));
        }
        check(
          found.outside.length === 0 && found.scrollWidth <= 980,
          `${where}: every control lies inside the 980 px window`,
          `${found.outside.join('; ')} scrollWidth=${found.scrollWidth}`,
        );
        check(found.unnamed.length === 0, `${where}: every button has a name of its own`, found.unnamed.join('; '));
        const covered = await page.evaluate(findCovered);
        check(
          covered.length === 0,
          `${where}: no control is covered by another (${found.coverable} checked)`,
          covered.join('; '),
        );
        if (lng === 'en') {
          const han = await page.evaluate(() =>
            (document.body.innerText.match(/[^\n]*\p{Script=Han}[^\n]*/gu) ?? []).slice(0, 5),
          );
          check(han.length === 0, `${where}: the English interface shows no Chinese`, han.join(' | '));
        }
        if (shots)
          await page.screenshot({
            path: join(shots, `${lng}-${theme}${route === '/' ? '-home' : route.replaceAll('/', '-')}.png`),
          });
      }
      await page.close();
    }
  }
  // The large window: the home cards' pictures stay inside their cards.
  // The pictures are made by the packaging step; a tall stand-in of the same width serves here.
  const wide = await standInPage(browser, configure, {}, { viewport: { width: 1920, height: 1080 } });
  // A folder of this run's own: a fixed name in the shared temporary folder may be another
  // user's file left by an earlier run, which this user cannot overwrite.
  const folder = mkdtempSync(join(tmpdir(), 'nolu-routes-'));
  const tall = join(folder, 'tall.jpg');
  let body;
  try {
    execFileSync(
      'ffmpeg',
      ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=480x640', '-frames:v', '1', tall],
      {
        timeout: 30_000,
      },
    );
    body = readFileSync(tall);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  await wide.route(/\/images\/av-[a-z]+\.jpg$/, (route) =>
    route.fulfill({ status: 200, contentType: 'image/jpeg', body }),
  );
  await wide.goto(`${server.url}#/`);
  await pageShown(wide, '/');
  await wide.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="hero-card"] img')].every((i) => i.complete && i.naturalWidth > 0),
  );
  const cut = await wide.$$eval('[data-testid="hero-card"]', (cards) =>
    cards.flatMap((card) => {
      const box = card.getBoundingClientRect();
      const picture = card.querySelector('img').getBoundingClientRect();
      return picture.bottom > box.bottom + 0.5 || picture.right > box.right + 0.5
        ? [`${card.dataset.id} ${picture.bottom}>${box.bottom}`]
        : [];
    }),
  );
  check(cut.length === 0, 'at 1920x1080 the home cards show their whole pictures', cut.join('; '));
  if (shots) await wide.screenshot({ path: join(shots, 'en-light-home-1920.png') });
  await wide.close();
} catch (e) {
  check(false, 'the run completes', e.stack || String(e));
} finally {
  stopWatchdog();
  await browser.close();
  server.close();
}
tally.finish();
