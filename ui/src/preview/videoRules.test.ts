import { describe, expect, it } from 'vitest';
import { streamInfo } from '../test/records';
import type { MediaStreamInfo } from '../bridge/types';
import {
  aspectRatioOf,
  chooseMseType,
  clampStart,
  isBuffered,
  isFragmentedMp4Name,
  isQuotaFailure,
  mseMimeCandidates,
  needsWebTranscode,
  quotaKeepFrom,
  rangeToRelieve,
} from './videoRules';

const stream = (codec_type: string, codec_name: string, extra: Partial<MediaStreamInfo> = {}): MediaStreamInfo =>
  streamInfo({ codec_type, codec_name, ...extra });
const probe = (extension: string, ...streams: MediaStreamInfo[]) => ({ extension, streams });

describe('needsWebTranscode', () => {
  it.each([
    ['H.264 + AAC in MP4', probe('mp4', stream('video', 'h264'), stream('audio', 'aac')), 'a.mp4', false],
    ['H.264 without audio in MOV', probe('mov', stream('video', ' AVC1 ')), 'a.mov', false],
    [
      'libx264 + two web audio tracks in M4V',
      probe('m4v', stream('video', 'libx264'), stream('audio', 'opus'), stream('audio', 'MP4A.40.2')),
      'a.m4v',
      false,
    ],
    ['H.264 in MKV', probe('mkv', stream('video', 'h264'), stream('audio', 'aac')), 'a.mkv', true],
    ['HEVC in MP4', probe('mp4', stream('video', 'hevc'), stream('audio', 'aac')), 'a.mp4', true],
    ['H.264 + AC-3 in MP4', probe('mp4', stream('video', 'h264'), stream('audio', 'ac3')), 'a.mp4', true],
    [
      'one of two audio tracks not web-playable',
      probe('mp4', stream('video', 'h264'), stream('audio', 'aac'), stream('audio', 'dts')),
      'a.mp4',
      true,
    ],
    ['audio only', probe('mp4', stream('audio', 'aac')), 'a.mp4', true],
    ['a failed probe of an MP4', undefined, 'a.mp4', true],
    ['extension taken from the path when the probe has none', probe('', stream('video', 'h264')), '/x/Clip.MP4', false],
  ])('%s', (_, details, path, expected) => expect(needsWebTranscode(details, path)).toBe(expected));
});

describe('source buffer type', () => {
  it('keeps the candidates exactly and picks the first supported one', () => {
    expect(mseMimeCandidates).toEqual([
      'video/mp4; codecs="avc1.42E01E, mp4a.40.2"',
      'video/mp4; codecs="avc1.64001F, mp4a.40.2"',
      'video/mp4; codecs="avc1.4D401F, mp4a.40.2"',
      'video/mp4; codecs="avc1.42E01E"',
      'video/mp4',
    ]);
    expect(chooseMseType(undefined)).toBeUndefined();
    expect(chooseMseType({ isTypeSupported: (t) => t === 'video/mp4' || t.includes('4D401F') })).toBe(
      mseMimeCandidates[2],
    );
    expect(chooseMseType({ isTypeSupported: () => false })).toBeUndefined();
  });
});

describe('names and sizes', () => {
  it.each([
    ['clip.fmp4.mp4', true],
    ['CLIP.FRAG.MP4', true],
    ['/a/b.mse.mp4', true],
    ['clip.mp4', false],
    ['clip.frag.mp4.bak', false],
  ])('%s is fragmented MP4 by name: %s', (path, expected) => expect(isFragmentedMp4Name(path)).toBe(expected));

  it('reads the aspect ratio of the first video stream, else 16:9', () => {
    expect(
      aspectRatioOf(probe('mp4', stream('audio', 'aac'), stream('video', 'h264', { width: 90, height: 160 }))),
    ).toBe(90 / 160);
    expect(aspectRatioOf(probe('mp4', stream('video', 'h264', { width: 100, height: 0 })))).toBe(16 / 9);
    expect(aspectRatioOf(undefined)).toBe(16 / 9);
  });

  it('keeps a start position 0.25 s before the end', () => {
    expect(clampStart(100, 60)).toBe(59.75);
    expect(clampStart(10, 60)).toBe(10);
    expect(clampStart(100, 0)).toBe(100);
    expect(clampStart(5, 0.1)).toBe(0);
  });
});

describe('buffer rules', () => {
  it('counts a seek within 0.35 s of a range as buffered', () => {
    const ranges = [[0, 10] as const];
    expect(isBuffered(ranges, 10.3)).toBe(true);
    expect(isBuffered(ranges, 15)).toBe(false);
    expect(isBuffered([], 0)).toBe(false);
  });

  it('keeps the last 40 s before the playhead on a full buffer', () => {
    expect(quotaKeepFrom(60)).toBe(20);
    expect(quotaKeepFrom(30)).toBe(0);
    expect(quotaKeepFrom(Number.NaN)).toBe(0);
    expect(rangeToRelieve([[0, 60]], 60)).toEqual([0, 20]);
    expect(rangeToRelieve([[0, 30]], 30)).toBeUndefined();
    // The first range with more than 0.5 s before keep-from loses that part only.
    expect(
      rangeToRelieve(
        [
          [19.8, 25],
          [40, 70],
        ],
        70,
      ),
    ).toEqual([19.8, 25]);
    expect(
      rangeToRelieve(
        [
          [29.8, 31],
          [40, 70],
        ],
        70,
      ),
    ).toBeUndefined();
    expect(
      rangeToRelieve(
        [
          [29.4, 31],
          [40, 70],
        ],
        70,
      ),
    ).toEqual([29.4, 30]);
  });

  it('recognises a full buffer by name or text', () => {
    expect(isQuotaFailure(Object.assign(new Error('x'), { name: 'QuotaExceededError' }))).toBe(true);
    expect(isQuotaFailure(new Error("Failed to execute 'appendBuffer': The SourceBuffer is full"))).toBe(true);
    expect(isQuotaFailure(new Error('SourceBuffer has been removed'))).toBe(false);
  });
});
