// The circle check on small folders of modules written for each case.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { checkImportCycles, findCycles, importGraph } from './check-import-cycles.mjs';

let root;

function folder(files) {
  root = mkdtempSync(join(tmpdir(), 'import-cycles-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

const circlesIn = (files) =>
  findCycles(importGraph(folder(files))).map((c) => c.path.map((step) => `${step.how}:${step.specifier}`));

afterEach(() => rmSync(root, { recursive: true, force: true }));

describe('import circles', () => {
  it.each([
    ['static imports', { 'a.ts': "import { b } from './b';", 'b.ts': "import { a } from './a';" }],
    [
      'a dynamic import closing it',
      { 'a.ts': "import { b } from './b';", 'b.ts': "export const load = () => import('./a');" },
    ],
    ['a re-export', { 'a.ts': "export * from './b';", 'b.ts': "import type { A } from './a';" }],
    ['a folder index', { 'x/index.ts': "import '../y';", 'y.tsx': "import { x } from './x';" }],
    ['a module importing itself', { 'a.ts': "import './a';" }],
  ])('are found through %s', (_, files) => {
    expect(circlesIn(files)).toHaveLength(1);
  });

  it('are not made by one-way imports, packages, comments or texts', () => {
    const files = {
      'app/start.ts': "import { queue } from '../tasks/queue';\nconst load = () => import('../feature/store');",
      'feature/store.ts': "import { queue } from '../tasks/queue';\nimport { create } from 'zustand';",
      'tasks/queue.ts':
        "// import '../feature/store';\nconst text = \"import('../app/start')\";\nexport const queue = { text };",
    };
    expect(circlesIn(files)).toEqual([]);
  });

  it('shows the circle step by step', () => {
    const files = {
      'tasks/queue.ts': "import { route } from './routing';",
      'tasks/routing.ts': "export const load = () => import('../feature/store');",
      'feature/store.ts': "import { queue } from '../tasks/queue';",
    };
    expect(circlesIn(files)).toEqual([['import:../tasks/queue', 'import:./routing', 'import():../feature/store']]);
  });

  it('names the modules of each circle, and passes once it is gone', () => {
    folder({ 'a.ts': "import './b';", 'b.ts': "import './a';", 'c.ts': "import './a';" });
    const failed = checkImportCycles(root);
    expect(failed.ok).toBe(false);
    expect(failed.text).toContain('circle of 2 module(s): a.ts, b.ts');
    rmSync(join(root, 'b.ts'));
    expect(checkImportCycles(root)).toMatchObject({ ok: true });
  });
});
