// The audio tier planner: one ratio and the source's hints give the audio settings.
import { getAudioEncoderCapability, getAudioFormatEncoders } from '../catalog';
import {
  byTier,
  clampToLimits,
  compressionTier,
  nearestOption,
  normalizeRatio,
  roundHalfUp,
  type CompressionTier,
} from './ratio';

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

/** The sample rates audio encoders and players take; a planned rate is one of them. */
export const STANDARD_SAMPLE_RATES: readonly number[] = [
  8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000,
];

/**
 * The planned rate as one the encoder takes: the nearest standard rate within the encoder's
 * limits, never above the source's own rate (which would only make the file larger).
 */
export function takenSampleRate(planned: number, limits: { min?: number; max?: number }, sourceRate?: number): number {
  const ceiling = typeof sourceRate === 'number' && sourceRate > 0 ? sourceRate : Infinity;
  const options = STANDARD_SAMPLE_RATES.filter(
    (rate) => (!limits.min || rate >= limits.min) && (!limits.max || rate <= limits.max) && rate <= ceiling,
  );
  return options.length > 0 ? nearestOption(options, planned) : planned;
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
      sample_rate: takenSampleRate(
        clampToLimits(sampleRate ?? tierSampleRate, row?.minSampleRate, row?.maxSampleRate) ?? tierSampleRate,
        { min: row?.minSampleRate, max: row?.maxSampleRate },
        hints.sampleRate,
      ),
      channels: nearestOption(row?.allowedChannels ?? [], channels ?? tierChannels),
      bit_depth: nearestOption(row?.allowedBitDepths ?? [], bitDepth ?? tierBitDepth),
    },
  };
}
