// The decisions of the video preview that do not need a media element: which files the web
// view plays as they are, the source buffer's type, and what a full buffer may give up.
import type { MediaDetails } from '../bridge/types';

/** Source buffer types, tried in order: H.264 profiles with AAC, then H.264 alone, then any MP4. */
export const mseMimeCandidates = [
  'video/mp4; codecs="avc1.42E01E, mp4a.40.2"',
  'video/mp4; codecs="avc1.64001F, mp4a.40.2"',
  'video/mp4; codecs="avc1.4D401F, mp4a.40.2"',
  'video/mp4; codecs="avc1.42E01E"',
  'video/mp4',
] as const;

export const INIT_WATCHDOG_MS = 15000;
export const FIRST_BLOCK_MS = 8000;
/** A seek this close to a buffered range counts as buffered. */
export const BUFFERED_TOLERANCE_S = 0.35;
/** A start position is kept this far before the end. */
export const END_MARGIN_S = 0.25;
const BACK_BUFFER_NEAR_S = 10;
const BACK_BUFFER_KEEP_S = 30;
const SMALLEST_REMOVAL_S = 0.5;
const DEFAULT_ASPECT = 16 / 9;

export interface MediaSourceFacility {
  isTypeSupported(type: string): boolean;
}

/** The first candidate the facility takes; none without a facility. */
export function chooseMseType(facility: MediaSourceFacility | undefined): string | undefined {
  if (!facility) return undefined;
  return mseMimeCandidates.find((type) => facility.isTypeSupported(type));
}

type ProbedStreams = Pick<MediaDetails, 'extension' | 'streams'>;

const WEB_CONTAINERS = ['mp4', 'm4v', 'mov'];
const WEB_VIDEO = ['h264', 'avc1', 'libx264'];
const WEB_AUDIO = ['aac', 'mp3', 'opus', 'vorbis', 'mp4a', 'mp4a.40.2'];
const codecOf = (stream: { codec_name?: string | null }) => (stream.codec_name ?? '').trim().toLowerCase();

/** True unless the container, the first video stream and every audio stream are web-playable. */
export function needsWebTranscode(details: ProbedStreams | undefined | null, path: string): boolean {
  const fromPath = path.includes('.') ? path.slice(path.lastIndexOf('.') + 1) : '';
  const extension = (details?.extension || fromPath).toLowerCase();
  const streams = details?.streams ?? [];
  const video = streams.find((s) => s.codec_type === 'video');
  const containerOk = WEB_CONTAINERS.includes(extension);
  const videoOk = !!video && WEB_VIDEO.includes(codecOf(video));
  const audioOk = streams.filter((s) => s.codec_type === 'audio').every((s) => WEB_AUDIO.includes(codecOf(s)));
  return !(containerOk && videoOk && audioOk);
}

/** Files already written as fragmented MP4 are fed into the media source as they are. */
export function isFragmentedMp4Name(path: string): boolean {
  const lower = path.toLowerCase();
  return ['.fmp4.mp4', '.frag.mp4', '.mse.mp4'].some((end) => lower.endsWith(end));
}

export function aspectRatioOf(details: ProbedStreams | undefined | null): number {
  const video = details?.streams?.find((s) => s.codec_type === 'video');
  const width = video?.width ?? 0;
  const height = video?.height ?? 0;
  return width > 0 && height > 0 ? width / height : DEFAULT_ASPECT;
}

/** Where a load starts: before the end by the margin when the duration is known. */
export function clampStart(start: number, duration: number): number {
  return duration > 0 ? Math.min(start, Math.max(0, duration - END_MARGIN_S)) : start;
}

export type TimeRange = readonly [start: number, end: number];

export function rangesOf(buffered: TimeRanges): TimeRange[] {
  return Array.from({ length: buffered.length }, (_, i) => [buffered.start(i), buffered.end(i)] as const);
}

/** Whether `time` lies in a buffered range widened by the tolerance on both sides. */
export function isBuffered(ranges: readonly TimeRange[], time: number): boolean {
  return ranges.some(([start, end]) => time >= start - BUFFERED_TOLERANCE_S && time <= end + BUFFERED_TOLERANCE_S);
}

/** Data before this time may go when the buffer is full: 40 s behind the playhead. */
export function quotaKeepFrom(currentTime: number): number {
  const now = Number.isFinite(currentTime) ? currentTime : 0;
  return Math.max(0, Math.max(0, now - BACK_BUFFER_NEAR_S) - BACK_BUFFER_KEEP_S);
}

/** The span to remove on a full buffer: the first range's part before keep-from, if long enough. */
export function rangeToRelieve(ranges: readonly TimeRange[], currentTime: number): TimeRange | undefined {
  const keepFrom = quotaKeepFrom(currentTime);
  for (const [start, end] of ranges) {
    const cut = Math.min(end, keepFrom);
    if (cut - start > SMALLEST_REMOVAL_S) return [start, cut];
  }
  return undefined;
}

/** Whether a refused append means the buffer is full (the block is then kept for later). */
export function isQuotaFailure(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || errorText(error).toLowerCase().includes('sourcebuffer is full');
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}
