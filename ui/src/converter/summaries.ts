// The short facts an entry card shows about its source file and about its target.
import type { MediaStreamInfo } from '../bridge/types';
import { isAudioFormat, isImageFormat, isVideoFormat } from '../catalog';
import type { TaskItem } from '../tasks/types';
import type { AudioTrack } from './builder';
import type { PageTaskArgs } from '../tasks/types';

const EMPTY_SOURCE_CELL = '-';
const EMPTY_TARGET_CELL = 'auto';
export const NO_AUDIO_TRACK = '无音轨';
/** The bit-rate cell of an encoder that keeps every sample: a kbps figure would mean nothing. */
export const LOSSLESS_CELL = 'Lossless';

const isLosslessEncoder = (codec: unknown) =>
  typeof codec === 'string' && (codec === 'flac' || codec === 'alac' || codec === 'ape' || codec.startsWith('pcm_'));

type Cell = string | number | null | undefined;

const filled = (cell: Cell) => cell !== undefined && cell !== null && cell !== '';
const upper = (cell: Cell) => (filled(cell) ? String(cell).toUpperCase() : undefined);
/** A composed cell is missing as soon as one of its parts is. */
const joined = (parts: Cell[], separator = '') => (parts.every(filled) ? parts.join(separator) : undefined);
/** A probe that could not tell the bit rate answers 0: that is a missing value, not "0 kbps". */
const kbps = (bitsPerSecond: Cell) => {
  const value = Number(bitsPerSecond);
  return filled(bitsPerSecond) && Number.isFinite(value) && value > 0 ? `${Math.round(value / 1000)} kbps` : undefined;
};
const cells = (values: Cell[], empty: string) => values.map((value) => (filled(value) ? String(value) : empty));

/** Four cells for a video, audio or image source, two otherwise; "-" where a value is missing. */
export function sourceSummary(task: Pick<TaskItem, 'mediaDetails'>): string[] {
  const details = task.mediaDetails;
  const extension = (details?.extension ?? '').toLowerCase();
  const streams: MediaStreamInfo[] = details?.streams ?? [];
  const video = streams.find((s) => s.codec_type === 'video');
  const audio = streams.find((s) => s.codec_type === 'audio');
  if (isVideoFormat(extension)) {
    return cells(
      [upper(extension), upper(video?.codec_name), joined([video?.width, video?.height], 'x'), kbps(video?.bit_rate)],
      EMPTY_SOURCE_CELL,
    );
  }
  if (isAudioFormat(extension)) {
    return cells(
      [extension, audio?.codec_name, kbps(audio?.bit_rate), joined([audio?.sample_rate, ' Hz'])],
      EMPTY_SOURCE_CELL,
    );
  }
  if (isImageFormat(extension)) {
    return cells([extension, details?.format_names, joined([video?.width, video?.height], 'x'), ''], EMPTY_SOURCE_CELL);
  }
  return cells([extension, details?.format_names], EMPTY_SOURCE_CELL);
}

function trackCell(tracks: AudioTrack[]): string | undefined {
  const first = tracks[0];
  if (!first) return NO_AUDIO_TRACK;
  const codec = upper(first.codec);
  if (!codec) return undefined;
  return filled(first.bitrate) && !isLosslessEncoder(first.codec) ? `${codec} ${first.bitrate} kbps` : codec;
}

/** Four cells by the target format, two for anything else; "auto" where a value is missing. */
export function targetSummary(args: PageTaskArgs): string[] {
  const format = typeof args.format === 'string' ? args.format.toLowerCase() : '';
  const tracks = Array.isArray(args.audio_tracks) ? (args.audio_tracks as AudioTrack[]) : [];
  const size = joined([args.width as Cell, args.height as Cell], 'x');
  let values: Cell[];
  if (isVideoFormat(format)) {
    values = [upper(format), upper(args.video_encoder as Cell), args.resolution as Cell, trackCell(tracks)];
  } else if (isAudioFormat(format)) {
    const first = tracks[0];
    const bitrate = isLosslessEncoder(first?.codec) ? LOSSLESS_CELL : joined([first?.bitrate, ' kbps']);
    values = [upper(format), upper(first?.codec), bitrate, joined([first?.sample_rate, ' Hz'])];
  } else if (format === 'gif' || format === 'apng') {
    values = [upper(format), upper(args.image_encoder as Cell), size, args.frame_rate as Cell];
  } else if (isImageFormat(format)) {
    values = [upper(format), args.image_encoder as Cell, size, args.quality as Cell];
  } else {
    values = [upper(format), args.video_encoder as Cell];
  }
  return cells(values, EMPTY_TARGET_CELL);
}
