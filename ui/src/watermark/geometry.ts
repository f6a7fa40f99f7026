// Where the watermark sits in the preview: the preview box fitted to the source frame, the
// mark's size in box pixels, and the conversion between the mark's place in the box and the
// offsets (in source pixels from the anchored edge, or from the centre) the job receives.
import type { WatermarkPosition } from './watermarkStore';

/** The largest box the preview area offers; the frame is fitted inside it. */
export const PREVIEW_MAX_WIDTH = 388;
export const PREVIEW_MAX_HEIGHT = 412;
/** Without a frame the preview stands for a 720p source. */
export const FALLBACK_SOURCE = { width: 1280, height: 720 } as const;

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** The preview box and its scale from source pixels to box pixels on each axis. */
export interface PreviewBox extends Size {
  kx: number;
  ky: number;
}

/** Rounds to the nearest whole number, halves upward. */
export const roundHalfUp = (value: number): number => Math.round(value);

/** Two decimals, halves upward; the decimal shift avoids binary fractions like 1.005 → 1.00. */
export function roundTo2(value: number): number {
  const shifted = Number(`${value}e2`);
  const rounded = Math.round(Number.isFinite(shifted) ? shifted : value * 100) / 100;
  return Object.is(rounded, -0) ? 0 : rounded;
}

const clamp = (value: number, max: number): number => Math.max(0, Math.min(value, max));

export function previewBox(source: Size | null | undefined): PreviewBox {
  const W = source?.width || FALLBACK_SOURCE.width;
  const H = source?.height || FALLBACK_SOURCE.height;
  const aspect = W / H;
  const wide = aspect > PREVIEW_MAX_WIDTH / PREVIEW_MAX_HEIGHT;
  const width = wide ? PREVIEW_MAX_WIDTH : roundHalfUp(PREVIEW_MAX_HEIGHT * aspect);
  const height = wide ? roundHalfUp(PREVIEW_MAX_WIDTH / aspect) : PREVIEW_MAX_HEIGHT;
  return { width, height, kx: width / W, ky: height / H };
}

/** The preview font size of a text mark: its source size scaled, 10 px at least. */
export const previewFontSize = (size: number, kx: number): number => Math.max(10, roundHalfUp(size * kx));

/** Characters drawn a full em wide: Hangul, CJK ideographs and punctuation, kana, full-width forms. */
const WIDE_CHARACTER =
  /[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/;

/**
 * A text mark's box as the jobs draw it (the letters' advances wide, one em of letters high,
 * the font size being the em): about 0.6 em per narrow character and 1 em per wide one.
 */
export function textMarkSize(text: string, size: number, kx: number): Size {
  const fontSize = previewFontSize(size, kx);
  const characters = [...text];
  const ems = characters.length ? characters.reduce((sum, c) => sum + (WIDE_CHARACTER.test(c) ? 1 : 0.6), 0) : 0.6;
  return {
    width: Math.max(8, roundHalfUp(ems * fontSize)),
    height: Math.max(8, roundHalfUp(fontSize)),
  };
}

/** An image mark is a square of `size` percent of the box width, 16 px at least. */
export function imageMarkSide(boxWidth: number, size: number): number {
  return Math.max(16, roundHalfUp((boxWidth * size) / 100));
}

type Axis = 'start' | 'end' | 'centre';

function axesOf(position: WatermarkPosition | string): { x: Axis; y: Axis } {
  return {
    x: position.includes('l') ? 'start' : position.includes('r') ? 'end' : 'centre',
    y: position.includes('t') ? 'start' : position.includes('b') ? 'end' : 'centre',
  };
}

/** Whether a position code sits on an edge of each axis (its offsets then start at 10). */
export function edgeAxes(position: WatermarkPosition | string): { x: boolean; y: boolean } {
  const axes = axesOf(position);
  return { x: axes.x !== 'centre', y: axes.y !== 'centre' };
}

function placeOnAxis(axis: Axis, room: number, offset: number): number {
  if (axis === 'start') return offset;
  if (axis === 'end') return room - offset;
  return room / 2 + offset;
}

function offsetOnAxis(axis: Axis, room: number, place: number): number {
  if (axis === 'start') return place;
  if (axis === 'end') return room - place;
  return place - room / 2;
}

/** The mark's top-left corner in the box for the anchor and the source-pixel offsets. */
export function markOrigin(position: WatermarkPosition | string, box: PreviewBox, mark: Size, offset: Point): Point {
  const axes = axesOf(position);
  return {
    x: placeOnAxis(axes.x, box.width - mark.width, offset.x * box.kx),
    y: placeOnAxis(axes.y, box.height - mark.height, offset.y * box.ky),
  };
}

/**
 * The offsets for a mark dragged to `place` (its wanted top-left corner in the box): kept
 * inside the box, turned back into source pixels and rounded to two decimals.
 */
export function offsetsForPlace(
  position: WatermarkPosition | string,
  box: PreviewBox,
  mark: Size,
  place: Point,
): Point {
  const axes = axesOf(position);
  const roomX = box.width - mark.width;
  const roomY = box.height - mark.height;
  return {
    x: roundTo2(offsetOnAxis(axes.x, roomX, clamp(place.x, roomX)) / box.kx),
    y: roundTo2(offsetOnAxis(axes.y, roomY, clamp(place.y, roomY)) / box.ky),
  };
}
