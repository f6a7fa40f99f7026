// The output size shown under the ratio sliders, from an entry's arguments and its source.
import { formatBytes } from '../lib/format';
import { isPositive, readNumber, roundHalfUp } from './ratio';
import type { PageTaskArgs } from '../tasks/types';

export interface SizeEstimate {
  bytes: number;
  approximate: boolean;
}

export interface EstimatedSource {
  /** seconds */
  duration?: number | null;
  /** bytes */
  size?: number | null;
}

/** The estimate as shown: "~" in front of an approximate value. */
export const formatSizeEstimate = ({ bytes, approximate }: SizeEstimate): string =>
  `${approximate ? '~' : ''}${formatBytes(bytes)}`;

/** Bytes of `kbits` kbit/s over `seconds`; nothing unless both are positive. */
export function bitrateEstimate(
  kbits: number | undefined,
  seconds: number | undefined,
  approximate: boolean,
): SizeEstimate | undefined {
  if (!isPositive(kbits) || !isPositive(seconds)) return undefined;
  return { bytes: Math.max(1, roundHalfUp((seconds * kbits * 1000) / 8)), approximate };
}

/** The source size scaled by a ratio in percent; always approximate. */
export function ratioEstimate(size: number | undefined, ratio: number | undefined): SizeEstimate | undefined {
  if (!isPositive(size) || !isPositive(ratio)) return undefined;
  return { bytes: Math.max(1, roundHalfUp((size * ratio) / 100)), approximate: true };
}

const APPROXIMATE_AUDIO_CODECS = ['aac', 'opus', 'vorbis'];
const LOSSLESS_CODECS = ['flac', 'alac', 'wavpack', 'ape'];

/** Bits per sample a PCM encoder writes, from its name ("pcm_s24le": 24); none for other codecs. */
function pcmDepth(codec: string): number | undefined {
  const match = /^pcm_[suf]?(\d+)/.exec(codec);
  if (match) return Number(match[1]);
  return /^pcm_(alaw|mulaw)$/.test(codec) ? 8 : undefined;
}

/**
 * The audio rate the job writes, in kbit/s. PCM and lossless encoders take no bit rate: their
 * size follows from the planned sample rate, channels and depth (lossless packs it, so that is
 * an upper bound); the others write the planned bit rate.
 */
function audioKbits(args: PageTaskArgs): { kbits?: number; approximate: boolean } {
  const codec = String(args.codec ?? '');
  const depth = pcmDepth(codec) ?? (LOSSLESS_CODECS.includes(codec) ? (readNumber(args.bit_depth) ?? 16) : undefined);
  if (depth !== undefined) {
    const rate = readNumber(args.sample_rate);
    const channels = readNumber(args.channels);
    if (!isPositive(rate) || !isPositive(channels)) return { kbits: undefined, approximate: true };
    return { kbits: (rate * channels * depth) / 1000, approximate: pcmDepth(codec) === undefined };
  }
  return { kbits: readNumber(args.bitrate), approximate: APPROXIMATE_AUDIO_CODECS.includes(codec) };
}

function trackTotal(tracks: unknown): number {
  if (!Array.isArray(tracks)) return 0;
  return tracks
    .map((track) => readNumber((track as { bitrate?: unknown } | null)?.bitrate))
    .filter(isPositive)
    .reduce((sum, kbits) => sum + kbits, 0);
}

function videoEstimate(args: PageTaskArgs, seconds?: number): SizeEstimate | undefined {
  const videoKbits = readNumber(args.bitrate) ?? 0;
  const removeAudio = args.remove_audio === true;
  const audioKbits = removeAudio ? 0 : trackTotal(args.audio_tracks);
  const exact = args.rc_mode === 'cbr' && videoKbits > 0 && (removeAudio || audioKbits > 0);
  return bitrateEstimate(videoKbits + audioKbits, seconds, !exact);
}

// The GIF job quantises every frame again to one palette of at most 256 colours and LZW-codes
// it; its quality only sets how close that palette must come (and how much two frames may
// differ and still share pixels), so the size falls far slower than the quality: frames of
// the same picture cost most of what they cost before. Measured on small clips, the written
// GIF is about 55 % of the source plus 0.4 % per point of quality (80 when none is asked).
const GIF_FLOOR_PERCENT = 55;
const GIF_PERCENT_PER_QUALITY = 0.4;
const GIF_DEFAULT_QUALITY = 80;

const isGifTarget = (fileType: string, args: PageTaskArgs): boolean =>
  (fileType === 'image' || fileType === 'gif') && (String(args.format ?? '').toLowerCase() || fileType) === 'gif';

function gifEstimate(size: number | undefined, quality: number | undefined): SizeEstimate | undefined {
  const taken = isPositive(quality) ? Math.min(100, quality) : GIF_DEFAULT_QUALITY;
  return ratioEstimate(size, GIF_FLOOR_PERCENT + GIF_PERCENT_PER_QUALITY * taken);
}

/** The estimate for an entry of the given file type, or nothing when it cannot be told. */
export function estimateOutputSize(
  fileType: string,
  args: PageTaskArgs,
  source: EstimatedSource | undefined,
): SizeEstimate | undefined {
  const seconds = source?.duration ?? undefined;
  const size = source?.size ?? undefined;
  const ratio = readNumber(args.ratio);
  if (isGifTarget(fileType, args)) return gifEstimate(size, readNumber(args.quality));
  if (fileType === 'image' || fileType === 'gif') {
    return ratioEstimate(size, isPositive(ratio) ? ratio : readNumber(args.quality));
  }
  const byBitrate =
    fileType === 'audio'
      ? (({ kbits, approximate }) => bitrateEstimate(kbits, seconds, approximate))(audioKbits(args))
      : videoEstimate(args, seconds);
  return byBitrate ?? ratioEstimate(size, ratio);
}
