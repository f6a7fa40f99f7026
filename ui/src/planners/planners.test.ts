import { describe, expect, it } from 'vitest';
import {
  clampToLimits,
  compressionTier,
  estimateOutputSize,
  formatSizeEstimate,
  nearestOption,
  normalizeRatio,
  planAudioCompression,
  planImageCompression,
  planVideoCompression,
  readFrameRate,
  scoreAudioCompression,
  plannedShrinkPercent,
  scoreDisplay,
  scoreWithPlan,
  scoreVideoCompression,
  takenSampleRate,
  type ScoredSource,
} from './index';
import { formatBytes } from '../lib/format';

describe('ratio rules', () => {
  it.each([
    [0, 'extreme_compression'],
    [19, 'extreme_compression'],
    [20, 'high_compression'],
    [40, 'high_compression'],
    [41, 'balanced'],
    [70, 'balanced'],
    [71, 'high_quality'],
    [100, 'high_quality'],
  ])('ratio %d is %s', (ratio, tier) => expect(compressionTier(ratio)).toBe(tier));

  it.each([
    [undefined, 50],
    ['80', 50],
    [Number.NaN, 50],
    [19.5, 20],
    [-5, 0],
    [140, 100],
  ])('normalizes %s to %d', (raw, ratio) => expect(normalizeRatio(raw)).toBe(ratio));

  it.each([
    [[], 7, 7],
    [[12, 60, 120], 60, 60],
    [[12, 60, 120], 3, 12],
    [[12, 60, 120], 300, 120],
    [[12, 60, 120], 96, 120],
    [[12, 60, 120], 90, 60],
    [[1, 2, 6], 4, 2],
  ])('nearest option of %j to %d is %d', (allowed, wanted, nearest) =>
    expect(nearestOption(allowed, wanted)).toBe(nearest),
  );

  it('clamps only to positive limits and drops non-positive values', () => {
    expect(clampToLimits(0, 10, 20)).toBeUndefined();
    expect(clampToLimits(Number.POSITIVE_INFINITY, 10, 20)).toBeUndefined();
    expect(clampToLimits(5, 10, 20)).toBe(10);
    expect(clampToLimits(50, 10, 20)).toBe(20);
    expect(clampToLimits(50, 0, undefined)).toBe(50);
  });

  it.each([
    ['30000/1001', 30000 / 1001],
    ['25/0', 0],
    ['29.97', 29.97],
    [24, 24],
    ['n/a', 0],
    [null, 0],
  ])('reads the frame rate %j', (text, rate) => expect(readFrameRate(text)).toBeCloseTo(rate, 6));
});

describe('video planner', () => {
  it('plans a balanced H.264 MP4 from its source', () => {
    const plan = planVideoCompression({
      ratio: 50,
      format: 'mp4',
      audioTracks: [{ source_stream_index: 1, codec: 'aac', bitrate: 128 }],
      hints: { sourceCodec: 'H264', sourceBitrate: 8000, sourceFrameRate: 30, sourceKeyframeInterval: 60 },
    });
    expect(plan).toEqual({
      tier: 'balanced',
      patch: {
        ratio: 50,
        quality: 50,
        codec: 'h264',
        preset: 'medium',
        frame_rate: '23',
        keyframe_interval: 120,
        bitrate: 3527,
        audio_tracks: [{ source_stream_index: 1, codec: 'aac', bitrate: 86 }],
      },
    });
  });

  it('falls back to the tier bit rate and one default track without hints', () => {
    const { tier, patch } = planVideoCompression({ ratio: 10, format: 'mp4' });
    expect(tier).toBe('extreme_compression');
    expect(patch).toMatchObject({
      codec: 'h264',
      frame_rate: '17',
      keyframe_interval: 120,
      bitrate: 340,
      preset: 'slow',
    });
    expect(patch.audio_tracks).toEqual([
      { source_stream_index: 0, codec: 'aac', bitrate: 53, sample_rate: 32000, channels: 2, bit_depth: 16 },
    ]);
  });

  it('keeps an allowed source codec and applies its factor, limits and GOP options', () => {
    const prores = planVideoCompression({
      ratio: 100,
      format: 'mov',
      hints: { sourceCodec: 'prores_ks', sourceFrameRate: 120 },
    });
    // 120 fps is lowered to the encoder's 60; ProRes has the single GOP option 1.
    expect(prores.patch).toMatchObject({ codec: 'prores_ks', frame_rate: '60', keyframe_interval: 1 });
    // 3800 x (120 / 30) x 2 = 30400, inside ProRes' 1000..200000.
    expect(prores.patch.bitrate).toBe(30400);
    const h265 = planVideoCompression({ ratio: 70, format: 'mkv', hints: { sourceCodec: 'h265' } });
    expect(h265.patch.codec).toBe('h265');
    // round(2400 x 26 / 30 x 0.85) = 1768
    expect(h265.patch.bitrate).toBe(1768);
  });

  it('chooses the container default, or h264 for a format without a row', () => {
    expect(planVideoCompression({ ratio: 50, format: 'mpg', hints: { sourceCodec: 'h264' } }).patch.codec).toBe(
      'mpeg2video',
    );
    const unknown = planVideoCompression({ ratio: 50, format: 'xyz', hints: { sourceCodec: 'h264' } }).patch;
    expect(unknown.codec).toBe('h264');
    // An encoder without a row keeps the rounded GOP length; VP8 snaps to its GOP options.
    const xvid = planVideoCompression({ ratio: 50, format: 'avi', hints: { sourceCodec: 'libxvid' } }).patch;
    expect(xvid.codec).toBe('libxvid');
    expect(xvid.keyframe_interval).toBe(96);
    const webm = planVideoCompression({ ratio: 50, format: 'webm' }).patch;
    expect(webm.codec).toBe('libvpx');
    expect(webm.keyframe_interval).toBe(120);
  });

  it('never plans below the codec minimum, nor above what the source spends', () => {
    const plan = planVideoCompression({ ratio: 0, format: 'mp4', hints: { sourceBitrate: 300, sourceFrameRate: 10 } });
    expect(plan.patch.frame_rate).toBe('12');
    expect(plan.patch.bitrate).toBe(256);
    // Below the codec's minimum the source's own rate is the ceiling: more would make the file grow.
    const thin = planVideoCompression({ ratio: 0, format: 'mp4', hints: { sourceBitrate: 100, sourceFrameRate: 10 } });
    expect(thin.patch.bitrate).toBe(100);
  });

  it('keeps each audio track at or below its source rate', () => {
    const plan = planVideoCompression({ ratio: 100, format: 'mp4', audioTracks: [{ bitrate: 48 }, { bitrate: 256 }] });
    expect(plan.patch.audio_tracks.map((t) => t.bitrate)).toEqual([48, 256]);
  });
});

describe('audio planner', () => {
  it('plans an MP3 from its source', () => {
    const plan = planAudioCompression({
      ratio: 50,
      format: 'mp3',
      hints: { sourceBitrate: 320, sampleRate: 44100, channels: 2 },
    });
    expect(plan).toEqual({
      tier: 'balanced',
      patch: { ratio: 50, codec: 'libmp3lame', bitrate: 192, sample_rate: 32000, channels: 2, bit_depth: 16 },
    });
  });

  it.each([
    // ratio, channels: mono below 30
    [10, { bitrate: 64, sample_rate: 32000, channels: 1, bit_depth: 16 }],
    [29, { bitrate: 96, sample_rate: 44100, channels: 1, bit_depth: 16 }],
    [30, { bitrate: 96, sample_rate: 44100, channels: 2, bit_depth: 16 }],
    [70, { bitrate: 128, sample_rate: 44100, channels: 2, bit_depth: 16 }],
    [71, { bitrate: 256, sample_rate: 48000, channels: 2, bit_depth: 16 }],
  ])('uses the tier defaults at ratio %d for m4a', (ratio, expected) => {
    const { patch } = planAudioCompression({ ratio, format: 'm4a' });
    // AAC allows 16-bit only, so the high-quality tier's 24 bits map down.
    expect(patch).toEqual({ ratio, codec: 'aac', ...expected });
  });

  it('keeps a lossless source codec, maps depth and channels to the row and clamps rates', () => {
    const { patch } = planAudioCompression({
      ratio: 90,
      format: 'wav',
      hints: { sourceCodec: 'PCM_S24LE', sourceBitrate: 2304, sampleRate: 96000, channels: 6, bitDepth: 24 },
    });
    // 24 x 0.96 = 23 maps to 24 bits, 6 channels are cut to stereo, 2304 x 0.92 to 320 kbit/s.
    expect(patch).toMatchObject({ codec: 'pcm_s24le', bitrate: 320, sample_rate: 48000, channels: 2, bit_depth: 24 });
    expect(planAudioCompression({ ratio: 10, format: 'wav', hints: { bitDepth: 24 } }).patch.bit_depth).toBe(16);
  });

  it('leaves values unclamped for an encoder without a row', () => {
    const { patch } = planAudioCompression({ ratio: 50, format: 'mp2', hints: { sampleRate: 96000, channels: 6 } });
    // 96000 x 0.85 = 81600 is no rate an encoder takes: the nearest standard one is.
    expect(patch).toMatchObject({ codec: 'mp2', sample_rate: 88200, channels: 2, bit_depth: 16 });
    expect(planAudioCompression({ ratio: 50, format: 'nope' }).patch.codec).toBe('aac');
  });
});

describe('image planner', () => {
  it.each([
    [
      30,
      'jpg',
      {
        quality: 40,
        dpi: 96,
        color_mode: 'RGB',
        strip_metadata: true,
        crop_whitespace: true,
        keep_transparency: false,
      },
    ],
    [20, 'jpg', { quality: 40, color_mode: 'Gray' }],
    [10, 'jpg', { quality: 20, dpi: 72, color_mode: 'Gray' }],
    [24, 'png', { color_mode: 'Gray', keep_transparency: false }],
    [25, 'png', { color_mode: 'RGB' }],
    [35, 'png', { keep_transparency: false }],
    [36, 'PNG', { keep_transparency: true }],
    [36, undefined, { keep_transparency: true }],
    [36, 'bmp', { keep_transparency: false }],
    [40, 'webp', { crop_whitespace: true }],
    [41, 'webp', { crop_whitespace: false, quality: 70, dpi: 150 }],
    [74, 'ico', { strip_metadata: true, quality: 90, dpi: 300 }],
    [75, 'ico', { strip_metadata: false }],
  ])('ratio %d for %s', (ratio, format, expected) => {
    expect(planImageCompression({ ratio, format }).patch).toMatchObject({ ratio, ...expected });
  });

  it('prefers the hints, but never keeps transparency a format cannot hold', () => {
    const hints = { stripMetadata: false, cropWhitespace: false, keepTransparency: true };
    expect(planImageCompression({ ratio: 10, format: 'png', hints }).patch).toMatchObject({
      strip_metadata: false,
      crop_whitespace: false,
      keep_transparency: true,
    });
    expect(planImageCompression({ ratio: 10, format: 'jpg', hints }).patch.keep_transparency).toBe(false);
  });
});

const video = (stream: Record<string, unknown>, extension = 'mov'): ScoredSource => ({
  extension,
  streams: [
    { codec_type: 'audio', codec_name: 'pcm_s24le' },
    { codec_type: 'video', ...stream },
  ],
});

describe('compression potential', () => {
  it.each([
    [80, '压缩潜力极高', 'emerald'],
    [79, '压缩潜力高', 'sky'],
    [60, '压缩潜力高', 'sky'],
    [59, '可适度压缩', 'amber'],
    [40, '可适度压缩', 'amber'],
    [39, '压缩空间有限', 'rose'],
  ])('score %d reads %s in %s', (score, text, color) => expect(scoreDisplay(score)).toEqual({ text, color }));

  it('scores a 4K ProRes at 60 fps highly and recommends WebM', () => {
    const scored = scoreVideoCompression(
      video({ codec_name: 'prores', bit_rate: 100_000_000, width: 3840, height: 2160, frame_rate: '60/1' }),
    );
    expect(scored).toEqual({ score: 94, text: '压缩潜力极高', color: 'emerald', recommendedFormat: 'webm' });
  });

  it('scores an efficient low-rate H.265 low and keeps its container', () => {
    const stream = { codec_name: 'HEVC', bit_rate: 3_000_000, width: 1920, height: 1080, frame_rate: '30' };
    expect(scoreVideoCompression(video(stream, 'MKV'))).toMatchObject({
      score: 11,
      text: '压缩空间有限',
      recommendedFormat: 'mkv',
    });
    expect(scoreVideoCompression(video(stream, 'avi')).recommendedFormat).toBe('mp4');
    // 5000 kbit/s: +10 for the rate, the milder -8 penalty.
    expect(scoreVideoCompression(video({ ...stream, bit_rate: 5_000_000 })).score).toBe(23);
  });

  it('takes the overall bit rate when the stream has none and clamps at 0', () => {
    const source = {
      ...video({ codec_name: 'mpeg2video', width: 1280, height: 720, frame_rate: '25' }),
      bit_rate: 12_000_000,
    };
    // 18 + 18 + 22 + 3 + 2
    expect(scoreVideoCompression(source)).toMatchObject({ score: 63, recommendedFormat: 'mp4' });
    expect(scoreVideoCompression({ streams: [] })).toMatchObject({ score: 18, recommendedFormat: 'mp4' });
  });

  it.each([
    // codec, kbit/s, Hz, depth, channels, extension → score, format
    ['flac', 1411, 96000, 24, 6, 'flac', 100, 'ogg'],
    ['flac', 900, 44100, 16, 2, 'flac', 20 + 32 + 28 + 5 + 6 + 4, 'ogg'],
    ['mp3', 128, 44100, undefined, 2, 'mp3', 20 + 9 + 5 + 4 - 14, 'mp3'],
    ['aac', 192, 48000, undefined, 2, 'aac', 20 + 16 + 7 + 4 - 8, 'aac'],
    ['aac', 256, 48000, 16, 2, 'wav', 20 + 22 + 7 + 6 + 4, 'm4a'],
    ['opus', 64, 48000, undefined, 1, 'webm', 20 + 3 + 7 - 14, 'm4a'],
  ])('scores %s at %d kbit/s', (codec, kbits, rate, depth, channels, extension, score, format) => {
    const source: ScoredSource = {
      extension,
      streams: [
        {
          codec_type: 'audio',
          codec_name: codec,
          bit_rate: kbits * 1000,
          sample_rate: rate,
          bits_per_sample: depth,
          channels,
        },
      ],
    };
    expect(scoreAudioCompression(source)).toMatchObject({ score, recommendedFormat: format });
  });
});

describe('the potential beside a plan', () => {
  const limited = { score: 27, text: '压缩空间有限', color: 'rose' as const, recommendedFormat: 'mp4' };
  it.each([
    // planned bytes, source bytes, shown score, shown text
    [470, 1000, 53, '可适度压缩'],
    [390, 1000, 61, '压缩潜力高'],
    [750, 1000, 27, '压缩空间有限'],
    [1200, 1000, 27, '压缩空间有限'],
    [undefined, 1000, 27, '压缩空间有限'],
  ])('a plan of %s bytes from %d shows %d, %s', (plannedBytes, source, score, text) => {
    expect(scoreWithPlan(limited, plannedShrinkPercent(plannedBytes, source))).toMatchObject({
      score,
      text,
      recommendedFormat: 'mp4',
    });
  });
});

describe('size estimate', () => {
  const track = { source_stream_index: 1, bitrate: 128 };

  it('is exact for a constant bit rate video with audio', () => {
    const args = { bitrate: 1000, rc_mode: 'cbr', audio_tracks: [track] };
    const estimate = estimateOutputSize('video', args, { duration: 10, size: 5_000_000 });
    expect(estimate).toEqual({ bytes: 1_410_000, approximate: false });
    expect(formatSizeEstimate(estimate!)).toBe('1.34 MB');
    expect(formatSizeEstimate(estimateOutputSize('video', { ...args, rc_mode: 'vbr' }, { duration: 10 })!)).toBe(
      '~1.34 MB',
    );
  });

  it.each([
    [
      { bitrate: 1000, rc_mode: 'cbr', remove_audio: true, audio_tracks: [track] },
      { bytes: 1_250_000, approximate: false },
    ],
    [
      { bitrate: 1000, rc_mode: 'cbr', audio_tracks: [{ bitrate: 0 }] },
      { bytes: 1_250_000, approximate: true },
    ],
    [
      { rc_mode: 'cbr', audio_tracks: [track] },
      { bytes: 160_000, approximate: true },
    ],
    [{ ratio: 40 }, { bytes: 2_000_000, approximate: true }],
  ])('video %j', (args, expected) => {
    expect(estimateOutputSize('video', args, { duration: 10, size: 5_000_000 })).toEqual(expected);
  });

  it('uses the ratio when the duration is unknown, and nothing without a size', () => {
    expect(estimateOutputSize('video', { bitrate: 1000, ratio: 40 }, { size: 5_000_000 })).toEqual({
      bytes: 2_000_000,
      approximate: true,
    });
    expect(estimateOutputSize('video', { bitrate: 1000, ratio: 40 }, { duration: 0 })).toBeUndefined();
    expect(estimateOutputSize('audio', { bitrate: 128 }, undefined)).toBeUndefined();
  });

  it.each([
    ['aac', true],
    ['libmp3lame', false],
  ])('audio with %s is approximate: %s', (codec, approximate) => {
    expect(estimateOutputSize('audio', { codec, bitrate: 128 }, { duration: 60 })).toEqual({
      bytes: 960_000,
      approximate,
    });
  });

  it.each([
    // A WAV takes no bit rate: 10 s at 32000 Hz, 2 channels of 16 bits is exactly 1,280,000 bytes.
    ['pcm_s16le', 1_280_000, false],
    ['pcm_s24le', 1_920_000, false],
    // Lossless packs the samples: at most their size.
    ['flac', 1_280_000, true],
  ])('audio with %s is estimated from the planned samples', (codec, bytes, approximate) => {
    const args = { codec, bitrate: 128, sample_rate: 32000, channels: 2, bit_depth: 16 };
    expect(estimateOutputSize('audio', args, { duration: 10 })).toEqual({ bytes, approximate });
  });

  it.each([
    [37485, {}, 44100, 32000],
    [40800, { min: 8000, max: 48000 }, 48000, 44100],
    [40800, {}, 22050, 22050],
    [7000, { min: 8000 }, undefined, 8000],
  ])('a planned %d Hz becomes one an encoder takes', (planned, limits, source, taken) => {
    expect(takenSampleRate(planned, limits, source)).toBe(taken);
  });

  it('estimates images from the ratio, else the quality', () => {
    expect(estimateOutputSize('image', { ratio: 50, quality: 80 }, { size: 1000 })).toEqual({
      bytes: 500,
      approximate: true,
    });
    expect(estimateOutputSize('image', { ratio: 1 }, { size: 10 })).toEqual({ bytes: 1, approximate: true });
  });

  // Sizes the GIF job wrote from GIFs that ffmpeg made of 2-3 s lavfi clips (testsrc 160x120,
  // mandelbrot 160x120, testsrc2 320x240), at the plan's quality: frames quantised again to
  // one palette cost most of what they cost before, whatever the quality.
  it.each([
    ['testsrc', 26_202, 20, 21_950],
    ['testsrc', 26_202, 50, 23_510],
    ['testsrc', 26_202, 90, 29_716],
    ['mandelbrot', 196_417, 50, 121_613],
    ['testsrc2', 382_614, 20, 191_769],
    ['testsrc2', 382_614, 70, 248_397],
  ])('estimates a GIF of %s (%d bytes) at quality %d near the %d bytes the job writes', (_, size, quality, written) => {
    const estimate = estimateOutputSize('image', { format: 'gif', ratio: quality, quality }, { size })!;
    expect(estimate.approximate).toBe(true);
    expect(Math.abs(estimate.bytes - written) / written).toBeLessThan(0.3);
  });

  it("estimates a GIF without a quality at the job's own 80, and other pictures by their ratio", () => {
    expect(estimateOutputSize('gif', {}, { size: 1000 })).toEqual({ bytes: 870, approximate: true });
    expect(estimateOutputSize('image', { format: 'png', ratio: 50, quality: 80 }, { size: 1000 })).toEqual({
      bytes: 500,
      approximate: true,
    });
  });

  it.each([
    [0, 2, '0.00 B'],
    [1023, 2, '1023.00 B'],
    [1024, 2, '1.00 KB'],
    [1_410_000, 2, '1.34 MB'],
    [5 * 1024 ** 4, 2, '5120.00 GB'],
    [1_410_000, 0, '1 MB'],
  ])('writes %d bytes with %d decimals as %s', (bytes, decimals, text) =>
    expect(formatBytes(bytes, decimals)).toBe(text),
  );
});
