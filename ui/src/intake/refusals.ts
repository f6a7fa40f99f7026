// Files a page will not take are named to the user, with the reason, instead of vanishing.
import type { TFunction } from 'i18next';
import { toast } from 'sonner';
import i18next from 'i18next';
import { fileExtension, isUnnamedPath, lastSegment, shownPath } from '../lib/path';

/** The paths among `paths` whose extension (any case) is not in `accepted`, and those no text names. */
export function refusedPaths(paths: readonly string[], accepted: readonly string[]): string[] {
  return paths.filter((path) => {
    const extension = fileExtension(path);
    return isUnnamedPath(path) || extension === undefined || !accepted.includes(extension);
  });
}

// A dropped folder can hold hundreds of other files: the notice names the first ones and
// counts the rest, so it still fits on the screen.
const NAMED_AT_MOST = 10;

function namesOf(paths: readonly string[]): string {
  const named = paths.slice(0, NAMED_AT_MOST).map((path) => lastSegment(shownPath(path)));
  const rest = paths.length - named.length;
  return rest > 0 ? `${named.join(', ')} … (+${rest})` : named.join(', ');
}

/**
 * The notice text: every refused file by name (past ten, their count), then why: a type the
 * page does not take, or a name that is not UTF-8 (the file cannot be handed on at all).
 */
export function refusalNotice(t: TFunction, paths: readonly string[]): string {
  const unnamed = paths.filter(isUnnamedPath);
  const unsupported = paths.filter((path) => !isUnnamedPath(path));
  const sentences: string[] = [];
  if (unsupported.length > 0) sentences.push(t('upload_drag.refused', { ns: 'common', names: namesOf(unsupported) }));
  if (unnamed.length > 0) sentences.push(t('upload_drag.refused_name', { ns: 'common', names: namesOf(unnamed) }));
  return sentences.join(' ');
}

/**
 * The notice stands at the top of the window: the other notices' corner is over the page's
 * footer, whose "Save to" and "Convert All" a long list of names would cover while it shows.
 */
export function announceRefused(t: TFunction, paths: readonly string[]): void {
  if (paths.length === 0) return;
  toast.warning(refusalNotice(t, paths), { position: 'top-center' });
}

/**
 * The paths a task, a setting or a page can take: those no text names are named to the user
 * (in the interface's language unless `t` is given) and left out.
 */
export function withoutUnnamed(
  paths: readonly string[],
  t: TFunction = i18next.t.bind(i18next) as TFunction,
): string[] {
  announceRefused(t, paths.filter(isUnnamedPath));
  return paths.filter((path) => !isUnnamedPath(path));
}
