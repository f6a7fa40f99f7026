// The noise-reduction list: audio and video files, each filtered with the entry's own
// stages; submitted with the route "denoise-media".
import { create } from 'zustand';
import { AUDIO_FORMATS, catalogFormatOf, VIDEO_FORMATS } from '../catalog';
import { probedKind } from '../intake/entries';
import { fileExtension } from '../lib/path';
import { keptTaskStore } from '../tasks/keptTaskStore';
import { SESSION_KEYS } from '../stores/sessionKept';
import { mediaTaskQueue, type QueuedTaskRequest } from '../tasks/mediaTaskQueue';
import { outputPathFor, outputTitleOf, speedFlags } from '../tasks/titles';
import { taskRequest, type NormalizedMediaDetails } from '../bridge/types';
import { newTaskId, type DenoiseFilterConfig, type TaskConfig, type TaskItem, type TaskPatch } from '../tasks/types';

export const DENOISE_ROUTE = 'denoise-media';

export const defaultDenoiseFilter: Required<DenoiseFilterConfig> = {
  remove_low: true,
  remove_high: true,
  fft_denoise: true,
  noise_gate: true,
  low_cutoff_hz: 120,
  high_cutoff_hz: 8000,
  fft_nr: 12,
  fft_nf: -25,
  gate_threshold: 0.015,
  gate_ratio: 2.5,
  gate_attack_ms: 20,
  gate_release_ms: 250,
};

export const defaultDenoiseConfig: TaskConfig = {
  taskType: 'convert-denoise',
  args: { engine: 'ffmpeg', filter: defaultDenoiseFilter },
};

/** Audio and video of the catalogue, without repeats. */
export const denoiseExtensions: string[] = [...new Set<string>([...AUDIO_FORMATS, ...VIDEO_FORMATS])];

/** Other spellings count as the catalogue format they stand for (".m4v" is a video, ".opus" audio). */
export function denoiseKind(extension: string | undefined): 'video' | 'audio' | undefined {
  const format = catalogFormatOf(extension);
  if (format && (VIDEO_FORMATS as readonly string[]).includes(format)) return 'video';
  if (format && (AUDIO_FORMATS as readonly string[]).includes(format)) return 'audio';
  return undefined;
}

export function createDenoiseTaskByPath(path: string, config: TaskConfig): TaskItem | undefined {
  const extension = fileExtension(path);
  const kind = denoiseKind(extension);
  if (!kind) return undefined;
  const id = newTaskId();
  const args = { ...config.args, task_id: id, input_path: path, input_file_type: kind, format: extension };
  return { ...config, id, status: 'idle', progress: 0, args, fileType: kind };
}

/** The format, else the input's extension, else mp4 for a video and mp3 for an audio file. */
export function denoiseOutputExtension(entry: TaskItem): string {
  const format = typeof entry.args.format === 'string' ? entry.args.format : '';
  return format || fileExtension(entry.args.input_path) || (entry.fileType === 'video' ? 'mp4' : 'mp3');
}

export function denoiseRequests(entries: TaskItem[]) {
  return entries.map((entry): QueuedTaskRequest<'convert-denoise'> => ({
    entryId: entry.id,
    ...taskRequest('convert-denoise', {
      ...entry.args,
      task_id: newTaskId(),
      output_path: outputPathFor(entry.args.input_path, outputTitleOf(entry), denoiseOutputExtension(entry)),
      ...speedFlags(),
    }),
  }));
}

export const useDenoiseStore = create(
  keptTaskStore(SESSION_KEYS.denoise, {
    tasksKey: 'tasks',
    configKey: 'globalConfig',
    clearActionKey: 'clearTasks',
    defaultConfig: defaultDenoiseConfig,
    createTaskByPath: createDenoiseTaskByPath,
    queueAdapter: (entries) => mediaTaskQueue.addTasks(denoiseRequests(entries), 'normal', DENOISE_ROUTE),
  }),
);

/**
 * What a probe tells about a noise-reduction entry: the kind is what the probe found (a
 * Theora ".ogg" is a video, so its picture is kept), else the extension's; a kind outside
 * video counts as audio.
 */
export function buildDenoiseEntryUpdate(entry: TaskItem, details: NormalizedMediaDetails): TaskPatch {
  const extension = (details.extension || fileExtension(entry.args.input_path) || '').toLowerCase();
  const probed = probedKind(details);
  const kind =
    (probed === 'video' || probed === 'audio' ? probed : denoiseKind(extension)) === 'video' ? 'video' : 'audio';
  const format =
    typeof entry.args.format === 'string' && entry.args.format
      ? entry.args.format
      : extension || (kind === 'video' ? 'mp4' : 'mp3');
  return {
    args: {
      ...entry.args,
      task_id: entry.args.task_id || entry.id,
      input_path: details.path,
      input_file_type: kind,
      format,
    },
    mediaDetails: details,
    fileType: kind,
    taskType: 'convert-denoise',
    outputTitle: details.title,
  };
}

/** A filter with a change applied; a key changed to nothing is removed (the native default applies). */
export function changedFilter(
  filter: DenoiseFilterConfig,
  change: Partial<Record<keyof DenoiseFilterConfig, unknown>>,
): DenoiseFilterConfig {
  const next: Record<string, unknown> = { ...filter, ...change };
  for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
  return next as DenoiseFilterConfig;
}
