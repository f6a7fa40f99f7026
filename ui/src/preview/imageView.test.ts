import { describe, expect, it } from 'vitest';
import { imageTransform, rotateQuarter, zoomByWheel, zoomIn, zoomOut } from './imageView';

describe('image viewer steps', () => {
  it('keeps the zoom within [0.5, 5]', () => {
    expect(zoomIn(4.9)).toBe(5);
    expect(zoomIn(5)).toBe(5);
    expect(zoomOut(0.6)).toBe(0.5);
    expect(zoomByWheel(1, 100)).toBe(0.9);
    expect(zoomByWheel(1, -3)).toBe(1.1);
    expect(zoomByWheel(0.5, 1)).toBe(0.5);
    expect(zoomByWheel(5, -1)).toBe(5);
  });

  it('rotates in quarter turns and draws translate, scale, rotate in that order', () => {
    expect([0, 90, 180, 270].map(rotateQuarter)).toEqual([90, 180, 270, 0]);
    expect(imageTransform({ x: 3, y: -4 }, 1.5, 90)).toBe('translate(3px, -4px) scale(1.5) rotate(90deg)');
  });
});
