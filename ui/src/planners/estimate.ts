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

/** The estimate for an entry of the given file type, or nothing when it cannot be told. */
export function estimateOutputSize(
  fileType: string,
  args: PageTaskArgs,
  source: EstimatedSource | undefined,
): SizeEstimate | undefined {
  const seconds = source?.duration ?? undefined;
  const size = source?.size ?? undefined;
  const ratio = readNumber(args.ratio);
  if (fileType === 'image' || fileType === 'gif') {
    return ratioEstimate(size, isPositive(ratio) ? ratio : readNumber(args.quality));
  }
  const byBitrate =
    fileType === 'audio'
      ? bitrateEstimate(readNumber(args.bitrate), seconds, APPROXIMATE_AUDIO_CODECS.includes(String(args.codec)))
      : videoEstimate(args, seconds);
  return byBitrate ?? ratioEstimate(size, ratio);
}
