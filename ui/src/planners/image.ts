// The image tier planner.
import { byTier, compressionTier, normalizeRatio, type CompressionTier } from './ratio';

export interface ImagePlanHints {
  stripMetadata?: boolean;
  cropWhitespace?: boolean;
  keepTransparency?: boolean;
}

export interface ImagePlanInput {
  ratio: unknown;
  format?: string;
  hints?: ImagePlanHints;
}

export interface ImagePlanPatch {
  ratio: number;
  quality: number;
  color_mode: 'Gray' | 'RGB';
  dpi: number;
  strip_metadata: boolean;
  keep_transparency: boolean;
  crop_whitespace: boolean;
}

export interface ImagePlan {
  tier: CompressionTier;
  patch: ImagePlanPatch;
}

const TRANSPARENT_FORMATS = ['png', 'webp', 'avif', 'gif', 'tiff', 'ico'];

/** Formats with an alpha channel, and an unknown format, may keep transparency. */
export const canKeepTransparency = (format?: string): boolean =>
  !format || TRANSPARENT_FORMATS.includes(format.toLowerCase());

export function planImageCompression({ ratio: rawRatio, format, hints = {} }: ImagePlanInput): ImagePlan {
  const ratio = normalizeRatio(rawRatio);
  const tier = compressionTier(ratio);
  return {
    tier,
    patch: {
      ratio,
      quality: byTier(tier, [20, 40, 70, 90]),
      color_mode: ratio < 25 ? 'Gray' : 'RGB',
      dpi: byTier(tier, [72, 96, 150, 300]),
      strip_metadata: hints.stripMetadata ?? ratio < 75,
      keep_transparency: canKeepTransparency(format) ? (hints.keepTransparency ?? ratio > 35) : false,
      crop_whitespace: hints.cropWhitespace ?? ratio <= 40,
    },
  };
}
