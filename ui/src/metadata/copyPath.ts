// The name "Save As Copy" proposes: beside the file, "name (copy).ext", or "name (copy 2).ext"
// and so on when that one is taken, so accepting the dialog's proposal never names the
// source itself or overwrites an earlier copy.
import { lastSegment } from '../lib/path';

const MOST_TRIES = 100;

/** The n-th proposal (1: "(copy)", 2: "(copy 2)", ...), in the file's own folder. */
export function copyCandidate(path: string, n: number): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  const folder = path.slice(0, path.length - name.length);
  return `${folder}${stem} (${n === 1 ? 'copy' : `copy ${n}`})${extension}`;
}

/** The first proposal that names no existing file (`exists` answers for one path). */
export async function freeCopyPath(path: string, exists: (path: string) => Promise<boolean>): Promise<string> {
  for (let n = 1; n <= MOST_TRIES; n++) {
    const candidate = copyCandidate(path, n);
    if (!(await exists(candidate))) return candidate;
  }
  return copyCandidate(path, MOST_TRIES + 1);
}
