// The four facts of an entry's source and of its planned output, as the entry card shows them.
import type { NormalizedMediaDetails } from '../bridge/types';
import { formatBytes } from '../lib/format';
import { estimateOutputSize, formatSizeEstimate } from '../planners';
import type { TaskItem } from '../tasks/types';

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';
const cell = (value: unknown, fallback: string): string => (present(value) ? String(value) : fallback);

function bitRateText(bitRate?: number | null): string {
  return bitRate ? `${Math.round(bitRate / 1000)}kbps` : 'auto';
}

const streamOf = (details: NormalizedMediaDetails | undefined, type: string) =>
  details?.streams?.find((stream) => stream.codec_type === type);

/** Audio and pictures show their size without decimals, videos with two. */
export function sourceSummary(task: TaskItem): string[] {
  const details = task.mediaDetails;
  const extension = details?.extension ?? '';
  let cells: unknown[];
  if (task.fileType === 'audio') {
    const audio = streamOf(details, 'audio');
    const rate = audio?.sample_rate ? `${audio.sample_rate}Hz` : '';
    cells = [extension.toUpperCase(), formatBytes(details?.size, 0), rate, bitRateText(audio?.bit_rate)];
  } else if (task.fileType === 'video') {
    cells = [
      extension,
      formatBytes(details?.size, 2),
      details?.resolution,
      bitRateText(streamOf(details, 'video')?.bit_rate),
    ];
  } else {
    const first = details?.streams?.[0];
    const size = first?.width && first?.height ? `${first.width}x${first.height}` : '';
    cells = [extension, formatBytes(details?.size, 0), size, first?.frame_rate];
  }
  return cells.map((value) => cell(value, '-'));
}

/** "~1.34 MB", or nothing when neither the bit rate nor the source size tells. */
export function sizeEstimateText(task: TaskItem): string | undefined {
  const estimate = estimateOutputSize(task.fileType, task.args, task.mediaDetails);
  return estimate ? formatSizeEstimate(estimate) : undefined;
}

/** A finished entry's real output size; the estimate while it is planned or running. */
function outputSizeText(task: TaskItem): string | undefined {
  if (task.status === 'finished' && typeof task.outputSize === 'number' && task.outputSize > 0)
    return formatBytes(task.outputSize);
  return sizeEstimateText(task);
}

export function targetSummary(task: TaskItem): string[] {
  const { args } = task;
  const format = typeof args.format === 'string' ? args.format : '';
  const kbps = present(args.bitrate) ? `${String(args.bitrate)}kbps` : undefined;
  const estimate = outputSizeText(task);
  let cells: unknown[];
  if (task.fileType === 'audio') {
    const rate = present(args.sample_rate) ? `${String(args.sample_rate)}Hz` : undefined;
    cells = [format.toUpperCase(), estimate, rate, kbps];
  } else if (task.fileType === 'video') cells = [format, estimate, args.resolution, kbps];
  else {
    const size =
      present(args.width) && present(args.height) ? `${String(args.width)}x${String(args.height)}` : undefined;
    cells = [format, estimate, size, args.frame_rate];
  }
  return cells.map((value) => cell(value, 'auto'));
}
