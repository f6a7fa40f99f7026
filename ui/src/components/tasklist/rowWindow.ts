// The rows of a long task list that are worth rendering: those in the scrolled view plus a few
// on each side, so a list of 500 files keeps about twenty rows in the page instead of 500.
// Every row stands in a slot of one height, so the list's height and the scroll position say
// which rows are in view without measuring any of them.

/** The height of one row's slot in pixels unless the page sets its own: a row and the gap below it. */
export const ROW_SLOT_HEIGHT = 104;
/** The converter's card: a 96 px square thumbnail, its padding and border, and the gap. */
export const CONVERTER_ROW_HEIGHT = 132;
/** The compressor's card: a 112 px square thumbnail, its padding and border, and the gap. */
export const COMPRESSOR_ROW_HEIGHT = 148;
/** Rows rendered beyond each edge of the view, so a short scroll finds them ready. */
export const ROW_OVERSCAN = 5;
/** The view's height assumed before the list has been laid out. */
export const UNMEASURED_VIEW_HEIGHT = 800;

export interface RowWindow {
  /** Index of the first rendered row. */
  first: number;
  /** Index after the last rendered row. */
  end: number;
}

/** The rows to render for a list of `count` rows scrolled to `scrollTop` in a view `viewHeight` high. */
export function rowWindow(
  count: number,
  scrollTop: number,
  viewHeight: number,
  slot = ROW_SLOT_HEIGHT,
  overscan = ROW_OVERSCAN,
): RowWindow {
  const height = viewHeight > 0 ? viewHeight : UNMEASURED_VIEW_HEIGHT;
  const top = Math.max(0, scrollTop);
  const firstInView = Math.floor(top / slot);
  const endInView = Math.ceil((top + height) / slot);
  const first = Math.min(count, Math.max(0, firstInView - overscan));
  const end = Math.min(count, endInView + overscan);
  return { first, end: Math.max(first, end) };
}
