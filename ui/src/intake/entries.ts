// How the converter and the compressor turn a dropped or picked path into a task entry; a
// path whose extension neither page knows gives none.
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { AUDIO_FORMATS, catalogFormatOf, IMAGE_FORMATS, isAudioFormat, isImageFormat, VIDEO_FORMATS } from '../catalog';
import { newTaskId, type FileType, type TaskConfig, type TaskItem, type TaskType } from '../tasks/types';

/** The text after the last "." of the path, lower-cased. */
export function pathExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

/** The kind of a catalogue extension: gif apart from the other images; none outside the catalogue. */
export function catalogFileType(extension: string): FileType | undefined {
  if ((VIDEO_FORMATS as readonly string[]).includes(extension)) return 'video';
  if ((AUDIO_FORMATS as readonly string[]).includes(extension)) return 'audio';
  if (extension === 'gif') return 'gif';
  if ((IMAGE_FORMATS as readonly string[]).includes(extension)) return 'image';
  return undefined;
}

const CONVERTER_TASK_BY_TYPE: Record<FileType, { category: string; taskType: TaskType }> = {
  video: { category: 'video', taskType: 'convert-to-video' },
  audio: { category: 'audio', taskType: 'convert-to-audio' },
  image: { category: 'image', taskType: 'convert-to-image' },
  gif: { category: 'image', taskType: 'convert-to-animated-image' },
};

/** The catalogue format a path's extension stands for (".jpeg" is "jpg"); empty outside it. */
export function pathFormat(path: string): string {
  return catalogFormatOf(pathExtension(path)) ?? '';
}

export function createConverterTaskByPath(path: string, config: TaskConfig): TaskItem | undefined {
  const format = pathFormat(path);
  const fileType = catalogFileType(format);
  if (!fileType) return undefined;
  const id = newTaskId();
  const { category, taskType } = CONVERTER_TASK_BY_TYPE[fileType];
  return {
    id,
    status: 'idle',
    progress: 0,
    fileType,
    taskType,
    activeCategory: category,
    args: { task_id: id, input_path: path, ...config.args, format },
  };
}

const COMPRESS_TASK_BY_TYPE: Record<FileType, TaskType> = {
  video: 'compress-video',
  audio: 'compress-audio',
  image: 'compress-image',
  gif: 'compress-image',
};

function compressorArgs(id: string, path: string, fileType: FileType, format: string, config: TaskConfig) {
  const ratio = typeof config.args.ratio === 'number' ? config.args.ratio : undefined;
  const quality = typeof config.args.quality === 'number' ? config.args.quality : undefined;
  switch (fileType) {
    case 'audio':
      return { task_id: id, input_path: path, output_path: path, codec: 'libmp3lame', ratio: ratio ?? 50, format };
    case 'video':
      return { task_id: id, input_path: path, ratio: ratio ?? 20, format };
    default:
      return { task_id: id, input_path: path, ratio: ratio ?? 50, quality: quality ?? 50, format: format || 'jpg' };
  }
}

// The catalogue's video format of a container whose extension names sound.
const VIDEO_FORMAT_OF: Record<string, string> = { ogg: 'ogv' };

/**
 * A compressor entry made from its extension as sound, as the video entry it is once the
 * probe found moving pictures (a Theora ".ogg" becomes Ogg video): the sound's own fields
 * (its encoder, its output path) go, the ratio stays.
 */
export function compressorEntryAsVideo(entry: TaskItem): TaskItem {
  const format = VIDEO_FORMAT_OF[pathFormat(entry.args.input_path)] ?? '';
  const config: TaskConfig = { args: typeof entry.args.ratio === 'number' ? { ratio: entry.args.ratio } : {} };
  const args = {
    ...compressorArgs(entry.id, entry.args.input_path, 'video', format, config),
    codec: undefined,
    output_path: undefined,
  };
  return { ...entry, fileType: 'video', taskType: 'compress-video', args };
}

export function createCompressorTaskByPath(path: string, config: TaskConfig): TaskItem | undefined {
  const format = pathFormat(path);
  const fileType = catalogFileType(format);
  if (!fileType) return undefined;
  const id = newTaskId();
  return {
    id,
    status: 'idle',
    progress: 0,
    args: compressorArgs(id, path, fileType, format, config),
    fileType,
    taskType: COMPRESS_TASK_BY_TYPE[fileType],
  };
}

const streamsOf = (details: NormalizedMediaDetails, type: string): MediaStreamInfo[] =>
  (details.streams ?? []).filter((stream) => stream.codec_type === type);

// The picture a sound file carries as its cover: one frame, not a video.
const COVER_CODECS = new Set(['mjpeg', 'png', 'bmp', 'gif', 'webp', 'tiff']);

/**
 * What the probe found in the file, as the native jobs take it in `input_file_type`: moving
 * pictures are "video" (a Theora ".ogg" too), else sound is "audio" (a cover picture beside
 * it does not count), else a picture file is "image". Nothing when the probe found neither.
 */
export function probedKind(details: NormalizedMediaDetails): 'video' | 'audio' | 'image' | undefined {
  const format = catalogFormatOf(details.extension || details.path.split('.').pop());
  if (isImageFormat(format)) return 'image';
  const sound = streamsOf(details, 'audio').length > 0;
  const isCover = (stream: MediaStreamInfo) => sound && isAudioFormat(format) && COVER_CODECS.has(stream.codec_name);
  if (streamsOf(details, 'video').some((stream) => !isCover(stream))) return 'video';
  if (sound) return 'audio';
  return streamsOf(details, 'video').length > 0 ? 'image' : undefined;
}
