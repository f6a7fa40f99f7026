// The whole interface with its tool stores in view (harness/app-stores.html), built at test
// time with the project's Vite settings and the packaged pictures of ui/public, served on a
// loopback port; the shell is the in-page stand-in the test configures.
import { makeWorkDir, serveHarnessPage } from './page-harness.mjs';

/** Builds and serves the page; `url` is its address, `dir` the folder to remove at the end. */
export async function serveAppWithStores(name) {
  const dir = await makeWorkDir(name);
  const { server, url } = await serveHarnessPage('app-stores.html', dir);
  return { dir, server, url };
}

/** The frame's own start-up calls, answered as a shell without hardware encoders would. */
export function frameHandlers(standIn) {
  standIn
    .handle('run_self_check', () => ({ fs_permission: true, fs_error: null }))
    .handle('check_hardware_acceleration', () => ({
      h264_hardware: false,
      hevc_hardware: false,
      prores_hardware: false,
    }))
    .handle('plugin:path|resolve_directory', () => '/home/u/Downloads');
}

/** Waits until the page area shows the route `path` with something drawn in it. */
export const routeShown = (page, path) =>
  page.waitForFunction((wanted) => {
    const area = document.getElementById('page-area');
    return (
      area &&
      area.dataset.path === wanted &&
      area.children.length > 0 &&
      !area.querySelector(':scope > .loader-wrapper')
    );
  }, path);
