// Records that cross the bridge. Those the native side reads and writes are generated from its
// records (records.gen.ts, written by `nolu-dev record --typescript`); the rest are the page's
// own views of them.
import {
  MEDIA_TASK_TYPES,
  type CommandAnswers,
  type CommandArgs,
  type CommandName,
  type MediaDetails,
  type MediaTaskRequest,
  type MediaThumbnailPayload,
} from './records.gen';

export type * from './records.gen';
export { MEDIA_TASK_TYPE, MEDIA_TASK_TYPES, SOUND_FORMATS, STILL_FORMATS, VIDEO_CONTAINERS } from './records.gen';

/** The shell's own plugin commands ("plugin:NAME|COMMAND"), outside the command table. */
export type PluginCommand = `plugin:${string}`;

/** A command's arguments as its body reads them; left out for a command that reads none. */
export type ArgsFor<C extends CommandName> = keyof CommandArgs[C] extends never ? [] : [CommandArgs[C]];

/** How the bridge and its helpers call one of the command table's commands. */
export type TableCall = <C extends CommandName>(command: C, ...args: ArgsFor<C>) => Promise<CommandAnswers[C]>;

/** What the thumbnail event carries (the native MediaThumbnailPayload). */
export type ThumbnailAnswer = MediaThumbnailPayload;

/** MediaDetails as the page shows it: with the words and the title it derives. */
export interface NormalizedMediaDetails extends MediaDetails {
  format: string;
  resolution: string;
  title: string;
}

export type MediaKind = 'video' | 'audio' | 'image' | 'unknown';

export interface MediaTaskCard {
  details: NormalizedMediaDetails;
  thumbnailPath?: string;
}

type Intersection<U> = (U extends unknown ? (each: U) => void : never) extends (all: infer I) => void ? I : never;

/**
 * What a page holds while it builds a task whose type it may not know yet: any key of any task
 * type's record (of the types T, by default all), as that record types it. It fits each of
 * those types' records, so it becomes a typed request only through `taskRequest`, where the
 * type is known.
 */
export type AnyTaskArgs<T extends MediaTaskType = MediaTaskType> = Partial<Intersection<TaskArgsOf<T>>>;

/** The queue's task types, as the native task union names them. */
export type MediaTaskType = MediaTaskRequest['type'];

/** The request of one task type, as the wire carries it. */
export type TaskRequestOf<T extends MediaTaskType> = Extract<MediaTaskRequest, { type: T }>;

/** The record one task type's request carries. */
export type TaskArgsOf<T extends MediaTaskType> = TaskRequestOf<T>['args'];

// The list and the union are written from the same native list; this keeps them one.
const everyTaskTypeListed: Exclude<MediaTaskType, (typeof MEDIA_TASK_TYPES)[number]> extends never ? true : false =
  true;
void everyTaskTypeListed;
const onlyTaskTypesListed: Exclude<(typeof MEDIA_TASK_TYPES)[number], MediaTaskType> extends never ? true : false =
  true;
void onlyTaskTypesListed;

export function isMediaTaskType(type: unknown): type is MediaTaskType {
  return (MEDIA_TASK_TYPES as readonly unknown[]).includes(type);
}

/**
 * The request of a task type with the arguments a page built for it. The type names one
 * member of the union, and the arguments must be that member's record.
 */
export function taskRequest<T extends MediaTaskType>(type: T, args: TaskArgsOf<T>): TaskRequestOf<T> {
  // The union's members cannot be told apart by a generic type; a single T picks one.
  return { type, args } as TaskRequestOf<T>;
}
