import { describe, expect, it } from 'vitest';
import { imageMarkSide, markOrigin, offsetsForPlace, previewBox, roundTo2, textMarkSize } from './geometry';

describe('preview box', () => {
  it.each([
    // source, box width × height
    [{ width: 1920, height: 1080 }, 388, 218], // 218.25
    [{ width: 1080, height: 1920 }, 232, 412], // 231.75
    [{ width: 1000, height: 1000 }, 388, 388], // wider than 388/412
    [{ width: 388, height: 412 }, 388, 412], // exactly the limit counts as tall
    [{ width: 3, height: 4 }, 309, 412],
    [{ width: 800, height: 100 }, 388, 49], // 48.5 rounds up
    [null, 388, 218], // 1280 × 720 without a frame
    [{ width: 0, height: 0 }, 388, 218],
  ])('%j fits in %i × %i', (source, width, height) => {
    const box = previewBox(source);
    expect([box.width, box.height]).toEqual([width, height]);
    const W = source?.width || 1280;
    const H = source?.height || 720;
    expect(box.kx).toBeCloseTo(width / W, 12);
    expect(box.ky).toBeCloseTo(height / H, 12);
  });
});

describe('mark sizes', () => {
  it.each([
    // text, size, kx → width × height
    ['Watermark', 24, 388 / 1920, 54, 10], // S = max(10, ⟨4.85⟩) = 10: ⟨9 × 0.6 × 10⟩ = 54, one em high
    ['Watermark', 100, 388 / 1920, 108, 20], // S = ⟨20.21⟩ = 20
    ['', 24, 1, 14, 24], // empty counts as one narrow character: ⟨14.4⟩
    ['i', 10, 0.1, 8, 10], // S = 10, ⟨6⟩ → 8 at least
    ['水印', 200, 388 / 1280, 122, 61], // S = ⟨60.625⟩ = 61: CJK characters are a full em wide
    ['ab', 33, 0.5, 20, 17], // S = ⟨16.5⟩ = 17 (halves upward): ⟨20.4⟩
    ['한글 €', 50, 1, 160, 50], // Hangul wide, the blank and € narrow: 2 × 50 + 2 × 30
  ])('text %j at %i with kx %f is %i × %i', (text, size, kx, width, height) => {
    expect(textMarkSize(text, size, kx)).toEqual({ width, height });
  });

  it.each([
    [388, 50, 194],
    [388, 24, 93], // 93.12
    [388, 10, 39], // 38.8
    [388, 200, 776],
    [232, 125, 290],
    [100, 10, 16], // 10 → 16 at least
    [50, 35, 18], // 17.5 rounds up
  ])('an image mark in a box %i wide at %i %% has a side of %i', (boxWidth, size, side) => {
    expect(imageMarkSide(boxWidth, size)).toBe(side);
  });
});

describe('mark placement and dragging', () => {
  const box = previewBox({ width: 1920, height: 1080 }); // 388 × 218
  const mark = { width: 40, height: 20 };

  it.each([
    ['tl', { x: 10, y: 10 }, { x: 10 * box.kx, y: 10 * box.ky }],
    ['br', { x: 10, y: 10 }, { x: 388 - 40 - 10 * box.kx, y: 218 - 20 - 10 * box.ky }],
    ['c', { x: 0, y: 0 }, { x: 174, y: 99 }],
    ['tm', { x: -100, y: 10 }, { x: 174 - 100 * box.kx, y: 10 * box.ky }],
    ['mr', { x: 10, y: 50 }, { x: 348 - 10 * box.kx, y: 99 + 50 * box.ky }],
    ['zz', { x: 0, y: 0 }, { x: 174, y: 99 }], // an unknown code is centred on both axes
  ])('%s with offsets %j is placed at %j', (position, offset, origin) => {
    const placed = markOrigin(position, box, mark, offset);
    expect(placed.x).toBeCloseTo(origin.x, 9);
    expect(placed.y).toBeCloseTo(origin.y, 9);
  });

  it('dragging a centred mark to the left edge gives minus half the free width in source pixels', () => {
    const offsets = offsetsForPlace('c', box, mark, { x: -50, y: 99 });
    expect(offsets).toEqual({ x: roundTo2(-174 / box.kx), y: 0 });
    expect(offsets.x).toBe(-861.03);
  });

  it.each([
    ['tl', { x: 500, y: -3 }, { x: roundTo2(348 / box.kx), y: 0 }], // kept inside the box
    ['br', { x: 300, y: 150 }, { x: roundTo2(48 / box.kx), y: roundTo2(48 / box.ky) }],
    ['bm', { x: 200, y: 198 }, { x: roundTo2(26 / box.kx), y: 0 }],
  ])('%s dragged to %j gives offsets %j', (position, place, offsets) => {
    expect(offsetsForPlace(position, box, mark, place)).toEqual(offsets);
  });

  it('a drag back to where a mark was gives its offsets again', () => {
    const offset = { x: 37.5, y: 12.25 };
    const placed = markOrigin('br', box, mark, offset);
    expect(offsetsForPlace('br', box, mark, placed)).toEqual(offset);
  });

  it('a mark larger than the box stays at its start', () => {
    expect(offsetsForPlace('tl', box, { width: 500, height: 300 }, { x: 20, y: 20 })).toEqual({ x: 0, y: 0 });
  });
});

describe('two-decimal rounding', () => {
  it.each([
    [1.005, 1.01],
    [2.675, 2.68],
    [-1.005, -1], // halves upward
    [-0.001, 0],
    [12.344, 12.34],
    [1e-7, 0],
  ])('%f → %f', (value, rounded) => {
    expect(roundTo2(value)).toBe(rounded);
  });
});
