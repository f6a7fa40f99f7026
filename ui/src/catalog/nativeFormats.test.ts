import { describe, expect, it } from 'vitest';
import { STILL_FORMATS, VIDEO_CONTAINERS } from '../bridge/types';
import { getImageFormatEncoder, IMAGE_FORMATS, VIDEO_FORMATS } from './index';

// The catalogue is the page's own; these hold it to the native tables the jobs read
// (written into records.gen.ts), so a format added on one side is not left out on the other.
describe('the catalogue against the native format tables', () => {
  const stillNames: Readonly<Record<string, readonly string[]>> = STILL_FORMATS;

  it('offers exactly the still formats the native side writes', () => {
    expect([...IMAGE_FORMATS].sort()).toEqual(Object.keys(STILL_FORMATS).sort());
  });

  it.each(IMAGE_FORMATS.map((format) => [format]))('sends %s with names the conversion reads as it', (format) => {
    const names = stillNames[format] ?? [];
    expect(names).toContain(format);
    // An empty encoder leaves the format to decide.
    const encoder = getImageFormatEncoder(format);
    if (encoder) expect(names).toContain(encoder);
  });

  it('offers only video containers the jobs read as video', () => {
    const containers: readonly string[] = VIDEO_CONTAINERS;
    expect(VIDEO_FORMATS.filter((format) => !containers.includes(format))).toEqual([]);
  });
});
