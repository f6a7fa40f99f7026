// What a converter entry's target is: the fields that follow from the entry and its source's
// media details, the change a chosen format makes, and the change of an entry's selector.
// Every value written here reaches the native jobs with the JSON type it has here.
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import {
  targetFormatsOfCategory,
  getAudioEncoderCapability,
  getAudioFormatEncoders,
  getContainerEncoders,
  getImageEncoderCapability,
  getImageFormatEncoder,
  getVideoEncoderCapability,
  type FormatCategoryId,
  type FormatEntry,
} from '../catalog';
import { SAMPLE_RATE_VALUES } from '../controls/options';
import { probedKind } from '../intake/entries';
import type { TaskItem, TaskPatch } from '../tasks/types';
import type { PageTaskArgs } from '../tasks/types';

export type SelectorCategory = FormatCategoryId | 'recents';

/** What a format selector edits: an entry's three fields, or the page-wide configuration. */
export interface SelectorConfig {
  activeCategory?: string;
  taskType?: string;
  args: PageTaskArgs;
}

export interface SelectorChange {
  activeCategory?: string;
  taskType?: string;
  args?: PageTaskArgs;
}

export interface AudioTrack {
  source_stream_index?: number;
  codec?: string;
  sample_rate?: number;
  channels?: number;
  bitrate?: number;
  [key: string]: unknown;
}

export const NO_AUDIO_STREAM = 'No audio stream found in source media.';
const DEFAULT_FORMAT: Record<FormatCategoryId, string> = { audio: 'aac', image: 'png', video: 'mp4' };

const isCategory = (value: unknown): value is FormatCategoryId =>
  value === 'video' || value === 'audio' || value === 'image';

/** The category a task type builds. */
export function categoryOfTaskType(taskType: string | undefined): FormatCategoryId {
  if (taskType === 'convert-to-audio') return 'audio';
  if (taskType === 'convert-to-image' || taskType === 'convert-to-animated-image') return 'image';
  return 'video';
}

export function categoryOf(entry: Pick<SelectorConfig, 'activeCategory' | 'taskType'>): FormatCategoryId {
  return isCategory(entry.activeCategory) ? entry.activeCategory : categoryOfTaskType(entry.taskType);
}

/** The entry's own format when the category lists it, else the category's default. */
export function targetFormat(format: unknown, category: FormatCategoryId): string {
  return typeof format === 'string' && (targetFormatsOfCategory(category) as readonly string[]).includes(format)
    ? format
    : DEFAULT_FORMAT[category];
}

/** GIF and APNG targets are animations: the native side makes them frame by frame. */
export const isAnimatedFormat = (format: unknown) => format === 'gif' || format === 'apng';
export const imageTaskType = (format: string) =>
  isAnimatedFormat(format) ? 'convert-to-animated-image' : 'convert-to-image';

const streamsOf = (details: NormalizedMediaDetails, type: string): MediaStreamInfo[] =>
  (details.streams ?? []).filter((stream) => stream.codec_type === type);

/**
 * Audio tracks of the source for an encoder: the existing ones re-pointed, else one per
 * stream. A new track carries no sample rate or channel count: the native job then keeps the
 * source's (or the nearest the encoder takes), so only a value the user picks is sent.
 */
export function audioTracksFor(
  details: NormalizedMediaDetails,
  encoder: string | undefined,
  existing: unknown,
): AudioTrack[] {
  const streams = streamsOf(details, 'audio');
  if (streams.length === 0) return [];
  const indexes = streams.map((stream) => stream.index);
  if (Array.isArray(existing) && existing.length > 0) {
    return (existing as AudioTrack[]).map((track) => ({
      ...track,
      codec: encoder,
      source_stream_index:
        typeof track.source_stream_index === 'number' && indexes.includes(track.source_stream_index)
          ? track.source_stream_index
          : indexes[0],
    }));
  }
  const capability = getAudioEncoderCapability(encoder);
  return streams.map((stream) => ({
    source_stream_index: stream.index,
    codec: encoder,
    bitrate: capability?.defaultBitrate,
  }));
}

export interface SampleRateOffer {
  max: number | undefined;
  values: readonly number[];
}

/**
 * The rates the audio panel offers a track: the common ones up to the encoder's maximum, and,
 * for an encoder that takes any rate (the lossless ones), the source's own rate above it.
 */
export function sampleRateOffer(
  track: AudioTrack | undefined,
  details: NormalizedMediaDetails | null | undefined,
): SampleRateOffer {
  const capability = getAudioEncoderCapability(track?.codec);
  const max = capability?.maxSampleRate;
  const audio = details ? streamsOf(details, 'audio') : [];
  const source = audio.find((stream) => stream.index === track?.source_stream_index) ?? audio[0];
  const rate = source?.sample_rate;
  if (!capability?.takesSourceRate || typeof rate !== 'number' || max === undefined || rate <= max) {
    return { max, values: SAMPLE_RATE_VALUES };
  }
  return { max: rate, values: [...SAMPLE_RATE_VALUES, rate] };
}

// What the probe found decides the kind: shared with the other pages (intake/entries.ts).
export { probedKind };

const baseArgs = (entry: TaskItem, details: NormalizedMediaDetails) => ({
  task_id: entry.id,
  input_path: details.path,
});
// Last among the arguments: the probe, not an earlier build, says what the file holds.
const probedArgs = (details: NormalizedMediaDetails) => ({ input_file_type: probedKind(details) });

function buildAudio(entry: TaskItem, details: NormalizedMediaDetails, format: string): TaskPatch {
  const encoders = getAudioFormatEncoders(format);
  if (!encoders) throw new Error(`Unsupported format: ${format}`);
  const silent = streamsOf(details, 'audio').length === 0;
  return {
    activeCategory: 'audio',
    taskType: 'convert-to-audio',
    args: {
      ...baseArgs(entry, details),
      ...entry.args,
      audio_tracks: audioTracksFor(details, encoders[0], entry.args.audio_tracks),
      ...probedArgs(details),
    },
    status: silent ? 'unsupported' : 'idle',
    errorMessage: silent ? NO_AUDIO_STREAM : undefined,
  };
}

function buildImage(entry: TaskItem, details: NormalizedMediaDetails, format: string): TaskPatch {
  const formatEncoder = getImageFormatEncoder(format);
  if (formatEncoder === undefined) throw new Error(`Unsupported format: ${format}`);
  // ICO's encoder is the empty text, so only a missing argument falls back to the format's.
  const encoder = typeof entry.args.image_encoder === 'string' ? entry.args.image_encoder : formatEncoder;
  const capability = getImageEncoderCapability(encoder);
  if (!capability) throw new Error(`Unsupported image encoder: ${encoder}`);
  const video = streamsOf(details, 'video')[0];
  return {
    activeCategory: 'image',
    taskType: imageTaskType(format),
    args: {
      ...baseArgs(entry, details),
      width: video?.width ? Math.min(video.width, capability.maxWidth) : capability.defaultWidth,
      height: video?.height ? Math.min(video.height, capability.maxHeight) : capability.defaultHeight,
      frame_rate: video?.frame_rate ?? undefined,
      ...entry.args,
      image_encoder: encoder,
      ...probedArgs(details),
    },
  };
}

function buildVideo(entry: TaskItem, details: NormalizedMediaDetails, format: string): TaskPatch {
  const container = getContainerEncoders(format);
  if (!container) throw new Error(`Unsupported format: ${format}`);
  const audioEncoder = container.audioEncoders[0];
  if (!audioEncoder) throw new Error(`Unsupported audio encoder: ${audioEncoder ?? ''}`);
  const videoEncoder = container.videoEncoders[0];
  const capability = getVideoEncoderCapability(videoEncoder);
  if (!capability) throw new Error(`Unsupported video encoder: ${videoEncoder ?? ''}`);
  const video = streamsOf(details, 'video')[0];
  return {
    activeCategory: 'video',
    taskType: 'convert-to-video',
    args: {
      ...baseArgs(entry, details),
      resolution: video?.width && video.height ? `${video.width}x${video.height}` : capability.defaultResolution,
      frame_rate: video?.frame_rate || String(capability.defaultFrameRate),
      video_bitrate: video?.bit_rate ? Math.max(1, Math.round(video.bit_rate / 1000)) : capability.defaultBitrate,
      ...entry.args,
      video_encoder: videoEncoder,
      audio_tracks: audioTracksFor(details, audioEncoder, entry.args.audio_tracks),
      ...probedArgs(details),
    },
  };
}

/**
 * The fields an entry takes from its media details. Throws with the text the entry shows
 * when the target cannot be built (a format or encoder without a table row).
 */
export function buildConverterEntryUpdate(entry: TaskItem, details: NormalizedMediaDetails): TaskPatch {
  const category = categoryOf(entry);
  const format = targetFormat(entry.args.format, category);
  const built =
    category === 'audio'
      ? buildAudio(entry, details, format)
      : category === 'image'
        ? buildImage(entry, details, format)
        : buildVideo(entry, details, format);
  return { ...built, mediaDetails: details, outputTitle: entry.outputTitle || details.title };
}

const codecOf = (tracks: unknown, codec: string | undefined): AudioTrack[] =>
  (Array.isArray(tracks) ? (tracks as AudioTrack[]) : []).map((track) => ({ ...track, codec }));

/** The change choosing a catalogue format makes to a selector's configuration. */
export function formatChoice(
  format: Pick<FormatEntry, 'id' | 'category'>,
  config: SelectorConfig,
): Required<Omit<SelectorChange, 'activeCategory'>> {
  const { id } = format;
  if (format.category === 'audio') {
    return {
      taskType: 'convert-to-audio',
      args: { format: id, audio_tracks: codecOf(config.args.audio_tracks, getAudioFormatEncoders(id)?.[0]) },
    };
  }
  if (format.category === 'video') {
    const container = getContainerEncoders(id);
    return {
      taskType: 'convert-to-video',
      args: {
        format: id,
        video_encoder: container?.videoEncoders[0],
        audio_tracks: codecOf(config.args.audio_tracks, container?.audioEncoders[0]),
      },
    };
  }
  const encoder = getImageFormatEncoder(id);
  const capability = getImageEncoderCapability(encoder);
  const args: PageTaskArgs = { format: id, image_encoder: encoder };
  for (const [key, max] of [
    ['width', capability?.maxWidth],
    ['height', capability?.maxHeight],
  ] as const) {
    const value = config.args[key];
    if (typeof value === 'number') args[key] = max === undefined ? value : Math.min(value, max);
  }
  return { taskType: imageTaskType(id), args };
}

/**
 * What an entry's selector change does to the entry: a new category rebuilds the target from
 * the media details first (and may make the entry unsupported or supported again).
 */
export function entrySelectorPatch(entry: TaskItem, change: SelectorChange): TaskPatch {
  let base: PageTaskArgs = {};
  let state: TaskPatch = {};
  if (change.activeCategory !== undefined && change.activeCategory !== entry.activeCategory && entry.mediaDetails) {
    const built = buildConverterEntryUpdate({ ...entry, activeCategory: change.activeCategory }, entry.mediaDetails);
    base = built.args ?? {};
    state = { status: built.status ?? 'idle', errorMessage: built.errorMessage };
  }
  return {
    ...state,
    activeCategory: change.activeCategory ?? entry.activeCategory,
    taskType: change.taskType ?? entry.taskType,
    args: { ...base, ...change.args },
  };
}
