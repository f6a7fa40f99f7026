// A file's media information as every page holds it, built from a probe or from the image
// information command.
import { fileStem } from '../lib/path';
import type { MediaDetails, MediaProbe, MediaStreamInfo, NormalizedMediaDetails } from './types';

const STREAM_KEYS = [
  'index',
  'codec_type',
  'codec_name',
  'codec_long_name',
  'time_base',
  'pix_fmt',
  'width',
  'height',
  'frame_rate',
  'channels',
  'sample_rate',
  'bit_rate',
  'bit_depth',
  'bits_per_sample',
] as const;

function reduceStream(stream: MediaStreamInfo): MediaStreamInfo {
  const reduced: Record<string, unknown> = {};
  for (const key of STREAM_KEYS) reduced[key] = stream[key];
  return reduced as unknown as MediaStreamInfo;
}

/** The probe's file as MediaDetails, with the file's name as its title. */
export function mapProbeToMediaDetails(probe: MediaProbe): MediaDetails & { title: string } {
  const record = probe.details && 'details' in probe.details ? probe.details.details : undefined;
  const sourceStreams = record?.streams ?? [];
  const base = probe.base;
  return {
    path: base.path,
    extension: base.extension ?? '',
    format_names: base.format_name ?? '',
    title: fileStem(base.path),
    format_long_name: base.format_long_name,
    duration: base.duration ?? 0,
    size: base.size ?? 0,
    streams: sourceStreams.map(reduceStream),
    tags: base.tags ?? {},
    stream_tags: sourceStreams.map((stream) => stream.tags ?? {}),
  };
}

function formatOf(details: MediaDetails): string {
  if (details.extension) return details.extension.toLowerCase();
  return (details.format_names ?? '').split(',')[0] ?? '';
}

function resolutionOf(details: MediaDetails): string {
  const video = (details.streams ?? []).find((s) => s.codec_type === 'video' && s.width && s.height);
  return video ? `${video.width}*${video.height}` : '';
}

export function normalizeMediaDetails(path: string, details: MediaDetails): NormalizedMediaDetails {
  return { ...details, format: formatOf(details), resolution: resolutionOf(details), title: fileStem(path) };
}
