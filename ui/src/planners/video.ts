// The video tier planner: one ratio and the source's hints give every video setting.
import { getContainerEncoders, getVideoEncoderCapability } from '../catalog';
import {
  byTier,
  clampToLimits,
  compressionTier,
  isPositive,
  nearestOption,
  normalizeRatio,
  roundHalfUp,
  type CompressionTier,
} from './ratio';

/** One audio track of a compression job; fields the planner does not know pass through. */
export interface PlannedAudioTrack {
  source_stream_index?: number;
  codec?: string;
  bitrate?: number;
  sample_rate?: number;
  channels?: number;
  bit_depth?: number;
  [field: string]: unknown;
}

export interface VideoSourceHints {
  sourceCodec?: string;
  /** kbit/s */
  sourceBitrate?: number;
  sourceFrameRate?: number;
  sourceKeyframeInterval?: number;
}

export interface VideoPlanInput {
  ratio: unknown;
  format?: string;
  audioTracks?: readonly PlannedAudioTrack[];
  hints?: VideoSourceHints;
}

export interface VideoPlanPatch {
  ratio: number;
  quality: number;
  codec: string;
  preset: 'slow' | 'medium';
  frame_rate: string;
  keyframe_interval: number;
  /** kbit/s */
  bitrate: number;
  audio_tracks: PlannedAudioTrack[];
}

export interface VideoPlan {
  tier: CompressionTier;
  patch: VideoPlanPatch;
}

const DEFAULT_TRACK: PlannedAudioTrack = {
  source_stream_index: 0,
  codec: 'aac',
  bitrate: 128,
  sample_rate: 32000,
  channels: 2,
  bit_depth: 16,
};

// Efficient codecs reach the same picture with fewer bits; intra-frame ones need many more.
const CODEC_BITRATE_FACTOR: Record<string, number> = {
  'libaom-av1': 0.75,
  'libvpx-vp9': 0.82,
  h265: 0.85,
  h264: 1,
  mpeg4: 1.15,
  mpeg2video: 1.25,
  prores_ks: 2,
  mjpeg: 1.8,
};

function chooseVideoCodec(format: string | undefined, sourceCodec: string | undefined): string {
  const allowed: readonly string[] = getContainerEncoders(format)?.videoEncoders ?? [];
  const wanted = sourceCodec?.toLowerCase();
  if (wanted && allowed.includes(wanted)) return wanted;
  return allowed[0] ?? 'h264';
}

function bitrateLimits(codec: string, defaultHigh: number): { low: number; high: number } {
  const row = getVideoEncoderCapability(codec);
  const low = Math.max(100, row?.minBitrate || 100);
  return { low, high: Math.max(low, row?.maxBitrate || defaultHigh) };
}

function plannedBitrate(
  codec: string,
  tier: CompressionTier,
  ratio: number,
  frameRate: number,
  source?: number,
): number {
  const fallback = byTier(tier, [600, 1400, 2400, 3800]);
  const { low, high } = bitrateLimits(codec, 50000);
  const base = source !== undefined ? Math.max(low, roundHalfUp(source * (0.15 + 0.0085 * ratio))) : fallback;
  const codecLimits = bitrateLimits(codec, 20000);
  const scaled = roundHalfUp(base * (Math.max(1, frameRate) / 30) * (CODEC_BITRATE_FACTOR[codec] ?? 1));
  const adjusted = Math.min(codecLimits.high, Math.max(codecLimits.low, scaled));
  return clampToLimits(adjusted, low, high) ?? fallback;
}

function plannedFrameRate(codec: string, frameRate: number): string {
  const max = getVideoEncoderCapability(codec)?.maxFrameRate;
  const rate = Math.max(1, roundHalfUp(frameRate));
  return String(max ? Math.min(rate, roundHalfUp(max)) : rate);
}

function plannedKeyframeInterval(codec: string, length: number): number {
  const options = getVideoEncoderCapability(codec)?.gopOptions;
  if (!options) return Math.max(1, roundHalfUp(length));
  return nearestOption(
    options.map((option) => Number.parseInt(option, 10)),
    length,
  );
}

const atMost = (value: number, limit: number | undefined): number =>
  limit !== undefined && limit > 0 ? Math.min(value, limit) : value;

export function planVideoCompression({ ratio: rawRatio, format, audioTracks, hints = {} }: VideoPlanInput): VideoPlan {
  const ratio = normalizeRatio(rawRatio);
  const tier = compressionTier(ratio);
  const tracks = audioTracks && audioTracks.length > 0 ? audioTracks.map((t) => ({ ...t })) : [{ ...DEFAULT_TRACK }];
  const sourceFrameRate = isPositive(hints.sourceFrameRate) ? hints.sourceFrameRate : 30;
  const sourceKeyframes = isPositive(hints.sourceKeyframeInterval)
    ? roundHalfUp(hints.sourceKeyframeInterval)
    : Math.max(1, roundHalfUp(2 * sourceFrameRate));
  const sourceBitrate = isPositive(hints.sourceBitrate) ? roundHalfUp(hints.sourceBitrate) : undefined;

  const codec = chooseVideoCodec(format, hints.sourceCodec);
  const frameRate = Math.max(12, roundHalfUp(sourceFrameRate * (0.5 + 0.005 * ratio)));
  const gopLength = Math.max(1, roundHalfUp(sourceKeyframes * Math.max(1, 2.2 - 0.012 * ratio)));
  const audioFactor = 0.35 + 0.0065 * ratio;

  return {
    tier,
    patch: {
      ratio,
      quality: Math.min(100, Math.max(1, ratio)),
      codec,
      preset: tier === 'extreme_compression' || tier === 'high_compression' ? 'slow' : 'medium',
      frame_rate: plannedFrameRate(codec, frameRate),
      keyframe_interval: plannedKeyframeInterval(codec, gopLength),
      // Never above what the source spends: a plan above it can only make the file grow.
      bitrate: atMost(plannedBitrate(codec, tier, ratio, frameRate, sourceBitrate), sourceBitrate),
      audio_tracks: tracks.map((track) => ({
        ...track,
        bitrate: atMost(roundHalfUp(Math.max(64, track.bitrate || 128) * audioFactor), track.bitrate || undefined),
      })),
    },
  };
}
