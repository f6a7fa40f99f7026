// The whole interface with its tool stores in view (harness/app-stores.html), built at test
// time with the project's Vite settings and the packaged pictures of ui/public, served on a
// loopback port; the shell is the in-page stand-in the test configures.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { makeWorkDir, serve } from './page-harness.mjs';

const ui = fileURLToPath(new URL('../../', import.meta.url));

/** Builds and serves the page; `url` is its address, `dir` the folder to remove at the end. */
export async function serveAppWithStores(name) {
  const dir = await makeWorkDir(name);
  await build({
    configFile: join(ui, 'vite.config.ts'),
    root: ui,
    logLevel: 'warn',
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input: join(ui, 'tests/e2e/harness/app-stores.html') } },
  });
  const { server, url } = await serve(dir);
  return { dir, server, url: `${url}tests/e2e/harness/app-stores.html` };
}

/** The frame's own start-up calls, answered as a shell without hardware encoders would. */
export function frameHandlers(standIn) {
  standIn
    .handle('run_self_check', () => ({ fs_permission: true, fs_error: null }))
    .handle('check_hardware_acceleration', () => ({ h264_hardware: false, hevc_hardware: false, prores_hardware: false }))
    .handle('plugin:path|resolve_directory', () => '/home/u/Downloads');
}

/** Waits until the page area shows the route `path` with something drawn in it. */
export const routeShown = (page, path) =>
  page.waitForFunction((wanted) => {
    const area = document.getElementById('page-area');
    return area && area.dataset.path === wanted && area.children.length > 0 && !area.querySelector(':scope > .loader-wrapper');
  }, path);
