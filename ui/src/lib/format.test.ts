import { describe, expect, it } from 'vitest';
import { elapsedSeconds, formatBytes, formatClock, formatDateTime, shortenName } from './format';

describe('formatBytes', () => {
  it.each([
    [undefined, '0.00 B'],
    [null, '0.00 B'],
    [0, '0.00 B'],
    [1, '1.00 B'],
    [1023, '1023.00 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1024 * 1024, '1.00 MB'],
    [5.25 * 1024 ** 3, '5.25 GB'],
    [3 * 1024 ** 4, '3072.00 GB'],
  ])('%s bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('formatClock', () => {
  it.each([
    [0, '0:0:0'],
    [75, '0:1:15'],
    [3725, '1:2:5'],
    [59.9, '0:0:59'],
    [90000, '25:0:0'],
    [Number.NaN, '0:0:0'],
  ])('%s s reads %s', (s, text) => expect(formatClock(s)).toBe(text));
});

describe('formatDateTime', () => {
  it('pads all but the year and uses the 24-hour clock', () => {
    expect(formatDateTime(new Date(2024, 2, 5, 7, 4, 9).getTime())).toBe('2024-03-05 07:04:09');
    expect(formatDateTime(new Date(2024, 11, 25, 23, 59, 0).getTime())).toBe('2024-12-25 23:59:00');
  });
});

describe('elapsedSeconds', () => {
  it('takes small values as seconds and large ones as milliseconds', () => {
    expect(elapsedSeconds(1_700_000_000, 1_700_000_075_000)).toBe(75);
    expect(elapsedSeconds(1_700_000_000_000, 1_700_000_001_500)).toBe(1.5);
    // 99,999,999,999 is seconds (about 3170 years), 100,000,000,000 milliseconds: end before start.
    expect(elapsedSeconds(99_999_999_999, 100_000_000_000)).toBe(0);
    expect(elapsedSeconds(100_000_000_000, 100_000_002_000)).toBe(2);
  });
  it('answers 0 for missing, reversed or non-finite values', () => {
    expect(elapsedSeconds(1_700_000_000_000, undefined)).toBe(0);
    expect(elapsedSeconds(1_700_000_000_000, 0)).toBe(0);
    expect(elapsedSeconds(5, 4)).toBe(0);
    expect(elapsedSeconds(Number.POSITIVE_INFINITY, 10)).toBe(0);
  });
});

describe('shortenName', () => {
  it('keeps names up to start + end + 1 characters', () => {
    expect(shortenName('thirteen_char')).toBe('thirteen_char');
    expect(shortenName('holiday_video_final')).toBe('holida..._final');
    expect(shortenName('fourteen_chars', 14, 6)).toBe('fourteen_chars');
    expect(shortenName('a_much_longer_folder_name_here', 14, 6)).toBe('a_much_longer_...e_here');
  });
});
