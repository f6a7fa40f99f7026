// The audio tier planner: one ratio and the source's hints give the audio settings.
import { getAudioEncoderCapability, getAudioFormatEncoders } from '../catalog';
import { byTier, clampToLimits, compressionTier, nearestOption, normalizeRatio, roundHalfUp, type CompressionTier } from './ratio';

export interface AudioSourceHints {
  sourceCodec?: string;
  /** kbit/s */
  sourceBitrate?: number;
  sampleRate?: number;
  channels?: number;
  bitDepth?: number;
}

export interface AudioPlanInput {
  ratio: unknown;
  format?: string;
  hints?: AudioSourceHints;
}

export interface AudioPlanPatch {
  ratio: number;
  codec: string;
  /** kbit/s */
  bitrate: number;
  sample_rate: number;
  channels: number;
  bit_depth: number;
}

export interface AudioPlan {
  tier: CompressionTier;
  patch: AudioPlanPatch;
}

function chooseAudioCodec(format: string | undefined, sourceCodec: string | undefined): string {
  const allowed: readonly string[] = getAudioFormatEncoders(format) ?? [];
  const wanted = sourceCodec?.toLowerCase();
  if (wanted && allowed.includes(wanted)) return wanted;
  return allowed[0] ?? 'aac';
}

// Each source-derived value is absent when its source value is.
const scaled = (source: number | undefined, floor: number, factor: number) =>
  typeof source === 'number' ? roundHalfUp(Math.max(floor, source * factor)) : undefined;

export function planAudioCompression({ ratio: rawRatio, format, hints = {} }: AudioPlanInput): AudioPlan {
  const ratio = normalizeRatio(rawRatio);
  const tier = compressionTier(ratio);
  const codec = chooseAudioCodec(format, hints.sourceCodec);
  const row = getAudioEncoderCapability(codec);

  const tierBitrate = byTier(tier, [64, 96, 128, 256]);
  const tierSampleRate = ratio < 20 ? 32000 : ratio <= 70 ? 44100 : 48000;
  const tierBitDepth = ratio > 70 ? 24 : 16;
  const tierChannels = ratio < 30 ? 1 : 2;

  const bitrate = scaled(hints.sourceBitrate, row?.minBitrate || 32, 0.2 + 0.008 * ratio);
  const sampleRate = scaled(hints.sampleRate, row?.minSampleRate || 8000, 0.7 + 0.003 * ratio);
  const bitDepth = scaled(hints.bitDepth, 8, 0.6 + 0.004 * ratio);
  const channels = typeof hints.channels === 'number' ? Math.min(hints.channels, ratio < 30 ? 1 : 2) : undefined;

  return {
    tier,
    patch: {
      ratio,
      codec,
      bitrate: clampToLimits(bitrate ?? tierBitrate, row?.minBitrate, row?.maxBitrate) ?? tierBitrate,
      sample_rate: clampToLimits(sampleRate ?? tierSampleRate, row?.minSampleRate, row?.maxSampleRate) ?? tierSampleRate,
      channels: nearestOption(row?.allowedChannels ?? [], channels ?? tierChannels),
      bit_depth: nearestOption(row?.allowedBitDepths ?? [], bitDepth ?? tierBitDepth),
    },
  };
}
