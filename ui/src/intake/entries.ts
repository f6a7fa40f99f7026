// How the converter and the compressor turn a dropped or picked path into a task entry; a
// path whose extension neither page knows gives none.
import { AUDIO_FORMATS, catalogFormatOf, IMAGE_FORMATS, VIDEO_FORMATS } from '../catalog';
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
