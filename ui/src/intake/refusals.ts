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

// A dropped folder can hold hundreds of other files: the notice names the first ones and
// counts the rest, so it still fits on the screen.
const NAMED_AT_MOST = 10;

/** The notice text: every refused file by name (past ten, their count), then why. */
export function refusalNotice(t: TFunction, paths: readonly string[]): string {
  const named = paths.slice(0, NAMED_AT_MOST).map((path) => lastSegment(path));
  const rest = paths.length - named.length;
  const names = rest > 0 ? `${named.join(', ')} … (+${rest})` : named.join(', ');
  return t('upload_drag.refused', { ns: 'common', names });
}

/**
 * The notice stands at the top of the window: the other notices' corner is over the page's
 * footer, whose "Save to" and "Convert All" a long list of names would cover while it shows.
 */
export function announceRefused(t: TFunction, paths: readonly string[]): void {
  if (paths.length === 0) return;
  toast.warning(refusalNotice(t, paths), { position: 'top-center' });
}
