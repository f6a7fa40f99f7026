#!/usr/bin/env node
// Fails when a feature of the page reaches into another feature's insides. A feature folder
// (a tool page with its parts and its list) shows other features only its index module; what
// is behind it can be split, renamed or rewritten without reading the rest of the page. The
// shared folders hold what every feature builds on and import no feature; the start-up (app)
// and the routes (pages) put the features together and may name any of their modules.
// Tests are left out: a test may set up another feature's store to show its own.
//
// The same import walk as the circle check (static, re-exports, dynamic, type-only).
//
//   node scripts/check-feature-boundaries.mjs [folder]     (default: src)
import { relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importGraph } from './check-import-cycles.mjs';

/** The folders of src/ by their part; a new folder must be named here. */
export const FOLDERS = {
  features: [
    'auth',
    'compressor',
    'converter',
    'denoise',
    'history',
    'home',
    'metadata',
    'myfiles',
    'update',
    'watermark',
  ],
  shared: [
    'analytics',
    'bridge',
    'catalog',
    'components',
    'controls',
    'i18n',
    'intake',
    'lib',
    'logging',
    'planners',
    'preview',
    'shell',
    'stores',
    'styles',
    'tasks',
    'test',
  ],
  composition: ['app', 'pages'],
};

const INDEX = /^index\.(ts|tsx|js|mjs)$/;
const isTest = (parts) => parts[0] === 'test' || /\.test\.[cm]?[jt]sx?$/.test(parts[parts.length - 1]);

/** The import edges of `root` that break the rules, as texts; and the folders nobody named. */
export function boundaryFaults(root, folders = FOLDERS) {
  const partOf = (folder) =>
    folders.features.includes(folder)
      ? 'feature'
      : folders.shared.includes(folder)
        ? 'shared'
        : folders.composition.includes(folder)
          ? 'composition'
          : undefined;
  const faults = [];
  const unnamed = new Set();
  for (const [file, edges] of importGraph(root)) {
    const from = relative(root, file).split(sep);
    if (from.length < 2 || isTest(from)) continue;
    const fromPart = partOf(from[0]);
    if (!fromPart) unnamed.add(from[0]);
    if (fromPart !== 'feature' && fromPart !== 'shared') continue;
    for (const edge of edges) {
      const to = relative(root, edge.target).split(sep);
      if (to.length < 2 || to[0] === from[0]) continue;
      const toPart = partOf(to[0]);
      if (!toPart) unnamed.add(to[0]);
      const where = `${from.join('/')}:${edge.line} ${edge.how} '${edge.specifier}'`;
      if (fromPart === 'shared' && toPart === 'feature')
        faults.push(`${where}: a shared folder imports the feature ${to[0]}`);
      else if (
        fromPart === 'feature' &&
        (toPart === 'feature' || toPart === 'composition') &&
        !(to.length === 2 && INDEX.test(to[1]))
      )
        faults.push(`${where}: reaches into ${to.join('/')}; import ${to[0]}'s index module instead`);
    }
  }
  for (const folder of unnamed) faults.push(`${folder}/: a folder of no part (name it in FOLDERS of this check)`);
  return faults;
}

/** The check's verdict on `root` and the text that shows it. */
export function checkFeatureBoundaries(root, folders = FOLDERS) {
  const faults = boundaryFaults(root, folders);
  const where = relative(process.cwd(), root) || '.';
  if (faults.length === 0) return { ok: true, text: `feature boundaries: kept in ${where}` };
  return {
    ok: false,
    text: [`feature boundaries: ${faults.length} broken in ${where}`, ...faults.map((f) => `  ${f}`)].join('\n'),
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { ok, text } = checkFeatureBoundaries(resolve(process.argv[2] ?? 'src'));
  if (ok) console.log(text);
  else console.error(text);
  process.exitCode = ok ? 0 : 1;
}
