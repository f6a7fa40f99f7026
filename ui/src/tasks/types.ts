// One entry of a page's task list and the names of task and file types.
import { MEDIA_TASK_TYPE, type AnyTaskArgs, type MediaTaskType, type NormalizedMediaDetails } from '../bridge/types';

export const TaskType = {
  ...MEDIA_TASK_TYPE,
  /** Not a queue task type: the metadata page writes directly. */
  Metadata: 'metadata',
} as const;
export type TaskType = (typeof TaskType)[keyof typeof TaskType];

/** The queue task types each tool page submits: what its clear button clears and stops. */
export const PAGE_TASK_TYPES = {
  converter: [
    TaskType.ConvertToVideo,
    TaskType.ConvertToAudio,
    TaskType.ConvertToImage,
    TaskType.ConvertToAnimatedImage,
  ],
  compressor: [TaskType.CompressVideo, TaskType.CompressAudio, TaskType.CompressImage],
  denoise: [TaskType.ConvertDenoise],
  watermark: [TaskType.Watermark],
} as const;
// Every queue task type is submitted by one page: a type the native list gains needs its page here.
type AnyPageTaskType = (typeof PAGE_TASK_TYPES)[keyof typeof PAGE_TASK_TYPES][number];
const everyTaskTypeOnAPage: Exclude<MediaTaskType, AnyPageTaskType> extends never ? true : false = true;
void everyTaskTypeOnAPage;

/** The queue task types one tool page submits. */
export type PageTaskType<P extends keyof typeof PAGE_TASK_TYPES> = (typeof PAGE_TASK_TYPES)[P][number];

export const FileType = {
  Video: 'video',
  Audio: 'audio',
  Image: 'image',
  Gif: 'gif',
} as const;
export type FileType = (typeof FileType)[keyof typeof FileType];

export type TaskStatus = 'idle' | 'queued' | 'processing' | 'finished' | 'error' | 'cancelled' | 'unsupported';

/** Keys a page keeps in an entry's arguments for itself; the native side skips them. */
export interface PageHeldArgs {
  /** The compressor's target size, in percent of the source. */
  ratio?: number;
  /** The output's name without extension, as the user edited it. */
  title?: string;
}

/**
 * What a page builds for one task: the keys of the records of the task types T (by default
 * every queue task type), and its own. A page whose store submits only some types names them,
 * so a key or value none of its types' records has does not type-check.
 */
export type PageTaskArgs<T extends MediaTaskType = MediaTaskType> = AnyTaskArgs<T> & PageHeldArgs;

export type TaskArgs<T extends MediaTaskType = MediaTaskType> = PageTaskArgs<T> & {
  task_id: string;
  input_path: string;
};

export interface TaskItem<T extends MediaTaskType = MediaTaskType> {
  id: string;
  status: TaskStatus;
  progress: number;
  fileType: FileType;
  taskType?: TaskType | string;
  args: TaskArgs<T>;
  activeCategory?: string;
  mediaDetails?: NormalizedMediaDetails;
  thumbnailPath?: string;
  outputTitle?: string;
  errorMessage?: string;
  /** Bytes of the output a finished task wrote, as its completion reported. */
  outputSize?: number;
  /** The user chose this entry's target in its own selector: the page-wide format leaves it be. */
  targetSetByHand?: boolean;
}

/** The page-wide configuration new entries start from. */
export interface TaskConfig {
  taskType?: TaskType | string;
  activeCategory?: string;
  args: PageTaskArgs;
}

/** A change to an entry (or to the configuration): its `args` are merged one level down. */
export type TaskPatch = Partial<Omit<TaskItem, 'args'>> & { args?: PageTaskArgs };
export type ConfigPatch = Partial<Omit<TaskConfig, 'args'>> & { args?: PageTaskArgs };

/** The noise-reduction stages and values; an absent key leaves the native default. */
export type { DenoiseFilterConfig } from '../bridge/types';

export const newTaskId = (): string => crypto.randomUUID();
