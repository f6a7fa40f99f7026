// The compression ratio and the small numeric rules every planner shares.

/** "extreme_compression" below 20, "high_compression" to 40, "balanced" to 70, else "high_quality". */
export type CompressionTier = 'extreme_compression' | 'high_compression' | 'balanced' | 'high_quality';

/** Rounds to the nearest whole number, halves up. */
export const roundHalfUp = (value: number): number => Math.floor(value + 0.5);

/** A ratio that is not a number counts as 50; others are rounded into 0..100. */
export function normalizeRatio(ratio: unknown): number {
  if (typeof ratio !== 'number' || Number.isNaN(ratio)) return 50;
  return Math.min(100, Math.max(0, roundHalfUp(ratio)));
}

export function compressionTier(ratio: number): CompressionTier {
  if (ratio < 20) return 'extreme_compression';
  if (ratio <= 40) return 'high_compression';
  if (ratio <= 70) return 'balanced';
  return 'high_quality';
}

/** Picks the value of a tier: [extreme, high compression, balanced, high quality]. */
export function byTier<T>(tier: CompressionTier, values: readonly [T, T, T, T]): T {
  const order: CompressionTier[] = ['extreme_compression', 'high_compression', 'balanced', 'high_quality'];
  return values[order.indexOf(tier)];
}

/**
 * The allowed value closest to the wanted one (the smaller on a tie); out-of-range wishes
 * take the nearest end, and an empty list leaves the wish as it is.
 */
export function nearestOption(allowed: readonly number[], wanted: number): number {
  if (allowed.length === 0) return wanted;
  const sorted = [...allowed].sort((a, b) => a - b);
  if (sorted.includes(wanted)) return wanted;
  if (wanted <= sorted[0]) return sorted[0];
  if (wanted >= sorted[sorted.length - 1]) return sorted[sorted.length - 1];
  return sorted.reduce((best, option) => (Math.abs(option - wanted) < Math.abs(best - wanted) ? option : best));
}

export const isPositive = (value: number | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0;

/** Nothing for a value that is not a positive finite number; limits apply only when positive. */
export function clampToLimits(value: number | undefined, low?: number, high?: number): number | undefined {
  if (!isPositive(value)) return undefined;
  let clamped = value;
  if (isPositive(low)) clamped = Math.max(clamped, low);
  if (isPositive(high)) clamped = Math.min(clamped, high);
  return clamped;
}

/** A number as it is, a text read as a decimal number, anything else absent. */
export function readNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return value;
  if (typeof value !== 'string') return undefined;
  const parsed = Number.parseFloat(value);
  return Number.isNaN(parsed) ? undefined : parsed;
}

/** "30000/1001" reads as a quotient, another text as a decimal number; unreadable gives 0. */
export function readFrameRate(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string') return 0;
  const parts = value.split('/');
  if (parts.length === 2) {
    const [num, den] = parts.map((part) => readNumber(part.trim()));
    return num !== undefined && den !== undefined && den > 0 ? num / den : 0;
  }
  return readNumber(value) ?? 0;
}
