#!/usr/bin/env node
// Fails when the page's modules import each other in a circle. A circle makes a module's
// exports undefined while the other half of the circle is still evaluating, and it ties
// features together so that none can be changed or loaded alone; the bundler accepts it
// silently, so this walk keeps the graph one-way.
//
// Every relative `import`, `export … from` and dynamic `import()` counts, type-only ones too:
// a type edge does not run, but it is the same dependency in the other direction the next
// time somebody needs a value across it.
//
//   node scripts/check-import-cycles.mjs [folder]     (default: src)
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const SOURCE_EXTENSIONS = ['.ts', '.tsx', '.mts', '.js', '.jsx', '.mjs'];

function sourceFilesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFilesUnder(path);
    return SOURCE_EXTENSIONS.some((ext) => name.endsWith(ext)) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

/** The file a relative specifier names, the way the bundler resolves it; none for packages. */
function resolveSpecifier(fromFile, specifier) {
  if (!specifier.startsWith('./') && !specifier.startsWith('../')) return undefined;
  const base = resolve(dirname(fromFile), specifier);
  const candidates = [
    base,
    ...SOURCE_EXTENSIONS.map((ext) => base + ext),
    // "./x.js" written for "./x.ts".
    ...SOURCE_EXTENSIONS.map((ext) => base.replace(/\.[cm]?jsx?$/, ext)),
    ...SOURCE_EXTENSIONS.map((ext) => join(base, 'index' + ext)),
  ];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile());
}

/** The module specifiers a file imports, with how (static or dynamic) and the line. */
export function importsOf(fileName, text) {
  const kind = fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const add = (node, how) => {
    if (node && ts.isStringLiteralLike(node)) {
      const line = source.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      found.push({ specifier: node.text, how, line });
    }
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node)) add(node.moduleSpecifier, 'import');
    else if (ts.isExportDeclaration(node)) add(node.moduleSpecifier, 'export from');
    else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference))
      add(node.moduleReference.expression, 'import');
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword)
      add(node.arguments[0], 'import()');
    else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument))
      add(node.argument.literal, 'import type()');
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** file -> list of {target, how, line}, only edges between files of the walked folder. */
export function importGraph(root) {
  const files = sourceFilesUnder(root);
  const known = new Set(files);
  const graph = new Map();
  for (const file of files) {
    const edges = importsOf(file, readFileSync(file, 'utf8'))
      .map((edge) => ({ ...edge, target: resolveSpecifier(file, edge.specifier) }))
      .filter((edge) => edge.target && known.has(edge.target));
    graph.set(file, edges);
  }
  return graph;
}

/** Every strongly connected group of more than one file (or a file importing itself), each
 *  with one circle through it to show. Tarjan's algorithm, iterative (deep graphs). */
export function findCycles(graph) {
  const index = new Map();
  const low = new Map();
  const onStack = new Set();
  const stack = [];
  const groups = [];
  let counter = 0;
  for (const start of graph.keys()) {
    if (index.has(start)) continue;
    const work = [{ node: start, next: 0 }];
    index.set(start, counter);
    low.set(start, counter++);
    stack.push(start);
    onStack.add(start);
    while (work.length > 0) {
      const frame = work[work.length - 1];
      const edges = graph.get(frame.node) ?? [];
      if (frame.next < edges.length) {
        const target = edges[frame.next++].target;
        if (!index.has(target)) {
          index.set(target, counter);
          low.set(target, counter++);
          stack.push(target);
          onStack.add(target);
          work.push({ node: target, next: 0 });
        } else if (onStack.has(target)) {
          low.set(frame.node, Math.min(low.get(frame.node), index.get(target)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1].node;
        low.set(parent, Math.min(low.get(parent), low.get(frame.node)));
      }
      if (low.get(frame.node) !== index.get(frame.node)) continue;
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== frame.node);
      const selfImport = (graph.get(frame.node) ?? []).some((e) => e.target === frame.node);
      if (group.length > 1 || selfImport) groups.push(group);
    }
  }
  return groups.map((group) => circleThrough(graph, new Set(group)));
}

/** One shortest circle inside a group, as the edges that make it. */
function circleThrough(graph, members) {
  const start = [...members].sort()[0];
  const previous = new Map([[start, undefined]]);
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const edge of graph.get(node) ?? []) {
      if (!members.has(edge.target)) continue;
      if (edge.target === start) {
        const path = [{ from: node, ...edge }];
        for (let at = node; previous.get(at); at = previous.get(at).from) path.unshift(previous.get(at));
        return { members: [...members].sort(), path };
      }
      if (!previous.has(edge.target)) {
        previous.set(edge.target, { from: node, ...edge });
        queue.push(edge.target);
      }
    }
  }
  return { members: [...members].sort(), path: [] };
}

/** The check's verdict on `root` and the text that shows it. */
export function checkImportCycles(root) {
  const cycles = findCycles(importGraph(root));
  const name = (file) => relative(root, file);
  const where = relative(process.cwd(), root) || '.';
  if (cycles.length === 0) return { ok: true, text: `import circles: none in ${where}` };
  const lines = [`import circles: ${cycles.length} in ${where}`];
  for (const { members, path } of cycles) {
    lines.push('', `  circle of ${members.length} module(s): ${members.map(name).join(', ')}`);
    for (const step of path)
      lines.push(`    ${name(step.from)}:${step.line} ${step.how} '${step.specifier}' -> ${name(step.target)}`);
  }
  return { ok: false, text: lines.join('\n') };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { ok, text } = checkImportCycles(resolve(process.argv[2] ?? 'src'));
  if (ok) console.log(text);
  else console.error(text);
  process.exitCode = ok ? 0 : 1;
}
