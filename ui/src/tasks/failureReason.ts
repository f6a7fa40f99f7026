// The native jobs fail with their own texts (kept unchanged in records and logs). The page
// shows a sentence of the interface's language for each kind of failure, and the native text
// beside it as the detail: it names the file, the stage and the system's own reason.
//
// Which text is which kind is the native table's business (src/base/failure_texts.h): the
// rules below are its rows (failureTexts.gen.ts), so a text reworded there rewords the rule.
import { type FailureText, TASK_FAILURE_TEXTS } from './failureTexts.gen';

export const GENERIC_FAILURE_KEY = 'generic';

/** Whether `text` is (`whole`), begins with (`prefix`) or holds (`contains`) the row's text. */
export function matchesFailureText(row: FailureText, text: string): boolean {
  if (row.match === 'whole') return text === row.text;
  if (row.match === 'contains') return text.includes(row.text);
  // A text the native side fills in (a fmt format) is found by its part before the first "{}".
  return text.startsWith(row.text.split('{}')[0]);
}

/** The worded rows in the table's order (first match wins); a text no row finds is generic. */
export const FAILURE_RULES: readonly FailureText[] = TASK_FAILURE_TEXTS.filter(
  (row) => row.kind !== GENERIC_FAILURE_KEY,
);

/** The sentence key of a native failure text ("failure.<key>" in the common namespace). */
export function failureKey(nativeText: string | null | undefined): string {
  const text = (nativeText ?? '').trim();
  return FAILURE_RULES.find((row) => matchesFailureText(row, text))?.kind ?? GENERIC_FAILURE_KEY;
}
