// How much a video or audio source can gain from compression, as a score with its text,
// colour and the output format recommended for it.
import type { MediaStreamInfo } from '../bridge/types';
import { readFrameRate, readNumber, roundHalfUp } from './ratio';

/** What the score reads of a file's media details; `bit_rate` is the overall rate in bit/s. */
export interface ScoredSource {
  extension?: string | null;
  bit_rate?: number | string | null;
  streams?: readonly Partial<MediaStreamInfo>[];
}

export type ScoreColor = 'emerald' | 'sky' | 'amber' | 'rose';

export interface CompressionScore {
  score: number;
  text: string;
  color: ScoreColor;
  recommendedFormat: string;
}

// The same texts in every language.
export function scoreDisplay(score: number): { text: string; color: ScoreColor } {
  if (score >= 80) return { text: '压缩潜力极高', color: 'emerald' };
  if (score >= 60) return { text: '压缩潜力高', color: 'sky' };
  if (score >= 40) return { text: '可适度压缩', color: 'amber' };
  return { text: '压缩空间有限', color: 'rose' };
}

/** Points of the first threshold the value reaches, thresholds from the highest down. */
function stepPoints(value: number, steps: readonly [number, number][], abovePositive = 0): number {
  for (const [threshold, points] of steps) if (value >= threshold) return points;
  return value > 0 ? abovePositive : 0;
}

const firstStream = (source: ScoredSource, type: string) => source.streams?.find((s) => s.codec_type === type);
const kbits = (stream: Partial<MediaStreamInfo> | undefined, source: ScoredSource) =>
  (readNumber(stream?.bit_rate) || readNumber(source.bit_rate) || 0) / 1000;
const sourceExtension = (source: ScoredSource) => (source.extension ?? '').toLowerCase();

function finish(total: number, recommend: (score: number) => string): CompressionScore {
  const score = Math.min(100, Math.max(0, roundHalfUp(total)));
  return { score, ...scoreDisplay(score), recommendedFormat: recommend(score) };
}

/** The source's own extension when it is one of `kept`, else `fallback`. */
const keptOr = (source: ScoredSource, kept: readonly string[], fallback: string) => {
  const extension = sourceExtension(source);
  return kept.includes(extension) ? extension : fallback;
};

const INTRA_VIDEO = ['prores', 'prores_ks', 'mjpeg', 'ffv1', 'huffyuv', 'utvideo', 'rawvideo', 'dnxhd', 'dnxhr'];
const LEGACY_VIDEO = ['mpeg2video', 'mpeg4', 'h263', 'h261', 'wmv1', 'wmv2', 'wmv3'];
const EFFICIENT_VIDEO = ['hevc', 'h265', 'av1', 'vp9'];

function efficiencyPenalty(bitrate: number, strict: number, loose: number): number {
  if (bitrate > 0 && bitrate <= strict) return -14;
  if (bitrate > 0 && bitrate <= loose) return -8;
  return 0;
}

export function scoreVideoCompression(source: ScoredSource): CompressionScore {
  const stream = firstStream(source, 'video');
  const codec = (stream?.codec_name ?? '').toLowerCase();
  const bitrate = kbits(stream, source);
  const pixels = (readNumber(stream?.width) ?? 0) * (readNumber(stream?.height) ?? 0);
  const frameRate = readFrameRate(stream?.frame_rate);

  let total = 18;
  if (INTRA_VIDEO.includes(codec)) total += 30;
  else if (LEGACY_VIDEO.includes(codec)) total += 18;
  else if (EFFICIENT_VIDEO.includes(codec)) total -= 8;
  total += stepPoints(
    bitrate,
    [
      [20000, 28],
      [12000, 22],
      [8000, 16],
      [5000, 10],
    ],
    4,
  );
  total += stepPoints(
    pixels,
    [
      [3840 * 2160, 10],
      [2560 * 1440, 8],
      [1920 * 1080, 6],
    ],
    3,
  );
  total += stepPoints(
    frameRate,
    [
      [60, 8],
      [30, 5],
    ],
    2,
  );
  if (EFFICIENT_VIDEO.includes(codec)) total += efficiencyPenalty(bitrate, 3500, 5500);

  return finish(total, (score) =>
    score >= 80 ? 'webm' : score >= 60 ? 'mp4' : keptOr(source, ['mp4', 'mkv', 'mov', 'webm'], 'mp4'),
  );
}

const LOSSLESS_AUDIO = [
  'flac',
  'alac',
  'ape',
  'pcm_s16le',
  'pcm_s24le',
  'pcm_s32le',
  'pcm_s16be',
  'pcm_s24be',
  'pcm_s32be',
  'pcm_f32le',
  'pcm_f64le',
  'wavpack',
];
const LOSSY_AUDIO = ['aac', 'opus', 'vorbis', 'mp3'];

export function scoreAudioCompression(source: ScoredSource): CompressionScore {
  const stream = firstStream(source, 'audio');
  const codec = (stream?.codec_name ?? '').toLowerCase();
  const bitrate = kbits(stream, source);
  const bitDepth = readNumber(stream?.bit_depth) || readNumber(stream?.bits_per_sample) || 0;
  const channels = readNumber(stream?.channels) ?? 0;

  let total = 20;
  if (LOSSLESS_AUDIO.includes(codec)) total += 32;
  total += stepPoints(
    bitrate,
    [
      [320, 28],
      [256, 22],
      [192, 16],
      [128, 9],
    ],
    3,
  );
  total += stepPoints(
    readNumber(stream?.sample_rate) ?? 0,
    [
      [96000, 10],
      [48000, 7],
      [44100, 5],
    ],
    2,
  );
  total += stepPoints(bitDepth, [
    [24, 10],
    [16, 6],
  ]);
  total += channels > 2 ? 8 : channels === 2 ? 4 : 0;
  if (LOSSY_AUDIO.includes(codec)) total += efficiencyPenalty(bitrate, 128, 192);

  return finish(total, (score) =>
    score >= 75 ? 'ogg' : score >= 55 ? 'm4a' : keptOr(source, ['mp3', 'm4a', 'ogg', 'aac'], 'm4a'),
  );
}

/** The percent of the source's size a plan saves (0 when it saves nothing or cannot tell). */
export function plannedShrinkPercent(plannedBytes: number | undefined, sourceBytes: number | undefined): number {
  if (!plannedBytes || !sourceBytes || plannedBytes <= 0 || sourceBytes <= 0) return 0;
  return Math.max(0, roundHalfUp(100 - (plannedBytes * 100) / sourceBytes));
}

/**
 * The score as shown beside a plan: a source scored low but planned to shrink by half has more
 * room than its codec and bit rate suggest, so the hint never says less than the plan saves.
 */
export function scoreWithPlan(scored: CompressionScore, shrinkPercent: number): CompressionScore {
  const score = Math.min(100, Math.max(scored.score, shrinkPercent));
  return score === scored.score ? scored : { ...scored, score, ...scoreDisplay(score) };
}
