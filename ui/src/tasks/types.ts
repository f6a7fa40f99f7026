// One entry of a page's task list and the names of task and file types.
import type { NormalizedMediaDetails } from '../bridge/types';

export const TaskType = {
  ConvertToVideo: 'convert-to-video',
  ConvertToAudio: 'convert-to-audio',
  ConvertToImage: 'convert-to-image',
  ConvertToAnimatedImage: 'convert-to-animated-image',
  ConvertDenoise: 'convert-denoise',
  CompressVideo: 'compress-video',
  CompressAudio: 'compress-audio',
  CompressImage: 'compress-image',
  /** Not a queue task type: the metadata page writes directly. */
  Metadata: 'metadata',
  Watermark: 'watermark',
} as const;
export type TaskType = (typeof TaskType)[keyof typeof TaskType];

export const FileType = {
  Video: 'video',
  Audio: 'audio',
  Image: 'image',
  Gif: 'gif',
} as const;
export type FileType = (typeof FileType)[keyof typeof FileType];

export type TaskStatus = 'idle' | 'queued' | 'processing' | 'finished' | 'error' | 'cancelled' | 'unsupported';

export type TaskArgs = Record<string, unknown> & { task_id: string; input_path: string };

export interface TaskItem {
  id: string;
  status: TaskStatus;
  progress: number;
  fileType: FileType;
  taskType?: TaskType | string;
  args: TaskArgs;
  activeCategory?: string;
  mediaDetails?: NormalizedMediaDetails;
  thumbnailPath?: string;
  outputTitle?: string;
  errorMessage?: string;
}

/** The page-wide configuration new entries start from. */
export interface TaskConfig {
  taskType?: TaskType | string;
  activeCategory?: string;
  args: Record<string, unknown>;
}

/** A change to an entry (or to the configuration): its `args` are merged one level down. */
export type TaskPatch = Partial<Omit<TaskItem, 'args'>> & { args?: Record<string, unknown> };
export type ConfigPatch = Partial<Omit<TaskConfig, 'args'>> & { args?: Record<string, unknown> };

/** The noise-reduction stages and values; an absent key leaves the native default. */
export interface DenoiseFilterConfig {
  remove_low?: boolean;
  remove_high?: boolean;
  fft_denoise?: boolean;
  noise_gate?: boolean;
  low_cutoff_hz?: number;
  high_cutoff_hz?: number;
  fft_nr?: number;
  fft_nf?: number;
  gate_threshold?: number;
  gate_ratio?: number;
  gate_attack_ms?: number;
  gate_release_ms?: number;
}

export const newTaskId = (): string => crypto.randomUUID();
