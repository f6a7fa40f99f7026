import { describe, expect, it } from 'vitest';
import { SOUND_FORMATS, STILL_FORMATS, VIDEO_CONTAINERS } from '../bridge/types';
import {
  AUDIO_FORMAT_ENCODERS,
  AUDIO_FORMATS,
  FORMAT_ALIASES,
  getAudioEncoderCapability,
  getImageFormatEncoder,
  IMAGE_FORMATS,
  INPUT_ONLY_FORMATS,
  VIDEO_FORMATS,
} from './index';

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

  interface SoundRow {
    readonly pageEncoder: string;
    readonly lossless: boolean;
    readonly familySpellings: readonly string[];
  }
  const sounds: Readonly<Record<string, SoundRow>> = SOUND_FORMATS;
  const withPageEncoder = Object.keys(sounds).filter((format) => sounds[format].pageEncoder !== '');

  it('offers only audio formats the conversion knows', () => {
    expect(AUDIO_FORMATS.filter((format) => !Object.hasOwn(sounds, format))).toEqual([]);
  });

  it('lists encoders for exactly the sound formats the native table gives a page encoder', () => {
    expect(Object.keys(AUDIO_FORMAT_ENCODERS).sort()).toEqual([...withPageEncoder].sort());
    expect(AUDIO_FORMATS.filter((format) => sounds[format]?.pageEncoder === '')).toEqual([...INPUT_ONLY_FORMATS]);
  });

  it.each(withPageEncoder.map((format) => [format]))(
    'defaults %s to the page encoder of the native table',
    (format) => {
      const row = sounds[format];
      expect(AUDIO_FORMAT_ENCODERS[format][0]).toBe(row.pageEncoder);
      // Lossless encoders are the ones that may keep a source's own rate.
      const capability = getAudioEncoderCapability(row.pageEncoder);
      if (capability) expect(capability.takesSourceRate).toBe(row.lossless);
    },
  );

  it('takes the spellings the compression reads as a format as that format', () => {
    for (const [format, row] of Object.entries(sounds))
      for (const spelling of row.familySpellings) expect(FORMAT_ALIASES[spelling]).toBe(format);
  });
});
