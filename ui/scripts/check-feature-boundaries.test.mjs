// The feature boundary check on small folders of modules written for each case.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { boundaryFaults } from './check-feature-boundaries.mjs';

let root;

const FOLDERS = { features: ['compressor', 'home'], shared: ['tasks', 'test'], composition: ['app', 'pages'] };

function faultsIn(files) {
  root = mkdtempSync(join(tmpdir(), 'feature-boundaries-'));
  const all = {
    'compressor/index.ts': "export { useCompressorStore } from './compressorStore';",
    'compressor/compressorStore.ts':
      "import { queue } from '../tasks/queue';\nexport const useCompressorStore = queue;",
    'compressor/CompressorPage.tsx': "import { useCompressorStore } from './compressorStore';",
    'tasks/queue.ts': 'export const queue = {};',
    ...files,
  };
  for (const [name, text] of Object.entries(all)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return boundaryFaults(root, FOLDERS);
}

afterEach(() => rmSync(root, { recursive: true, force: true }));

describe('feature boundaries', () => {
  it.each([
    ['a static import', "import { useCompressorStore } from '../compressor/compressorStore';"],
    ['a dynamic import', "export const load = () => import('../compressor/compressorStore');"],
    ['a type-only import', "import type { X } from '../compressor/CompressorPage';"],
    ['a re-export', "export * from '../compressor/compressorStore';"],
    ['an import of the start-up', "import { routes } from '../app/routes';"],
  ])('are broken by a feature reaching into another through %s', (_, text) => {
    expect(faultsIn({ 'home/heroActions.ts': text, 'app/routes.ts': 'export const routes = [];' })).toEqual([
      expect.stringContaining('home/heroActions.ts:1'),
    ]);
  });

  it('are broken by a shared folder importing a feature, even through its index', () => {
    expect(faultsIn({ 'tasks/routing.ts': "import { useCompressorStore } from '../compressor';" })).toEqual([
      expect.stringContaining('tasks/routing.ts:1'),
    ]);
  });

  it('are kept by index imports, shared imports, the routes, the start-up and tests', () => {
    const files = {
      'home/heroActions.ts': "import { queue } from '../tasks/queue';\nconst load = () => import('../compressor');",
      'pages/CompressorPage.tsx': "export { default } from '../compressor/CompressorPage';",
      'app/taskStores.ts': "const load = () => import('../compressor/compressorStore');",
      'home/home.test.ts': "import { useCompressorStore } from '../compressor/compressorStore';",
      'test/harness.ts': "import { useCompressorStore } from '../compressor/compressorStore';",
    };
    expect(faultsIn(files)).toEqual([]);
  });

  it('name a folder of no part', () => {
    expect(faultsIn({ 'extras/thing.ts': "import { queue } from '../tasks/queue';" })).toEqual([
      expect.stringContaining('extras/'),
    ]);
  });
});
