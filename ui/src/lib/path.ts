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
