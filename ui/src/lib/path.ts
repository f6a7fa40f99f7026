// Path helpers shared by the pages; paths may use "/" or "\" separators.

export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** The last segment without its last extension; a leading-dot-only or dotless name is whole. */
export function fileStem(path?: string | null): string {
  if (!path) return '';
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The lower-cased extension of the last segment, absent when it has none. */
export function fileExtension(path?: string | null): string | undefined {
  if (!path) return undefined;
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : undefined;
}

/** The folder part: up to, and without, the last "/" or "\"; empty without a separator. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut);
}

const FILE_URL = 'file://';

/**
 * A picked, dropped or listed file whose name is not UTF-8: no text names it, so the shell
 * answers it as a "file://" URL with its bytes percent-encoded. The page cannot hand such a
 * file to a task and lists it as not added.
 */
export function isUnnamedPath(path: string): boolean {
  return path.startsWith(FILE_URL);
}

/** A path as the user is shown it: such a URL with its escapes decoded, each byte that is not UTF-8 as "\uFFFD". */
export function shownPath(path: string): string {
  if (!isUnnamedPath(path)) return path;
  const rest = path.slice(FILE_URL.length);
  const encoder = new TextEncoder();
  const bytes: number[] = [];
  for (let at = 0; at < rest.length;) {
    const escape = /^%([0-9A-Fa-f]{2})/.exec(rest.slice(at, at + 3));
    if (escape) {
      bytes.push(parseInt(escape[1]!, 16));
      at += 3;
      continue;
    }
    const char = String.fromCodePoint(rest.codePointAt(at)!);
    bytes.push(...encoder.encode(char));
    at += char.length;
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}
