// Files a page will not take are named to the user, with the reason, instead of vanishing.
import type { TFunction } from 'i18next';
import { toast } from 'sonner';
import { fileExtension, lastSegment } from '../lib/path';

/** The paths among `paths` whose extension (any case) is not in `accepted`. */
export function refusedPaths(paths: readonly string[], accepted: readonly string[]): string[] {
  return paths.filter((path) => {
    const extension = fileExtension(path);
    return extension === undefined || !accepted.includes(extension);
  });
}

/** The notice text: every refused file by name, then why. */
export function refusalNotice(t: TFunction, paths: readonly string[]): string {
  return t('upload_drag.refused', { ns: 'common', names: paths.map((path) => lastSegment(path)).join(', ') });
}

export function announceRefused(t: TFunction, paths: readonly string[]): void {
  if (paths.length === 0) return;
  toast.warning(refusalNotice(t, paths));
}
