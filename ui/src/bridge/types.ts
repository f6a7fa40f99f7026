// Records that cross the bridge. Those the native side reads and writes are generated from its
// records (records.gen.ts, written by `nolu-dev record --typescript`); the rest are the page's
// own views of them.
import type {
  CommandAnswers,
  CommandArgs,
  CommandName,
  MediaDetails,
  MediaTaskRequest,
  MediaThumbnailPayload,
} from './records.gen';

export type * from './records.gen';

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

type TaskRecord = MediaTaskRequest['args'];
type Intersection<U> = (U extends unknown ? (each: U) => void : never) extends (all: infer I) => void ? I : never;

/**
 * What a page holds while it builds a task whose type it may not know yet: any key of any task
 * type's record, as that record types it. The native side checks the keys against the type.
 */
export type AnyTaskArgs = Partial<Intersection<TaskRecord>>;

/** The request of a task type with the arguments a page built for it. */
export function taskRequest(type: MediaTaskRequest['type'] | string, args: AnyTaskArgs): MediaTaskRequest {
  return { type, args } as MediaTaskRequest;
}
