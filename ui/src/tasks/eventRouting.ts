// Which page store owns a task event, and what the event does to its entry. The stores are
// reached through the loader the start-up gives (it loads each on first use, so a page that
// was never opened costs nothing until its events come); this module names none of them.
import type { MediaTaskEvent } from '../bridge/types';
import { useAppStore } from '../stores/useAppStore';
import type { EventDestination, TaskEventReceiver } from './mediaTaskQueue';
import { PAGE_TASK_TYPES, type TaskPatch } from './types';

export type StoreKey = 'converter' | 'denoise' | 'compressor' | 'watermark';

/** What the router needs of a page store. */
export interface TaskEventSink {
  hasEntry(id: string): boolean;
  applyTaskEvent(id: string, patch: TaskPatch): void;
}

/** Routes that fix the file type used for routing. */
const FILE_TYPE_BY_ROUTE: Record<string, string> = {
  'converter-videos': 'video',
  'compressor-videos': 'video',
  'converter-images': 'image',
  'compressor-images': 'image',
  'converter-audios': 'audio',
  'compressor-audios': 'audio',
};

const CONVERTER_TYPES: readonly string[] = PAGE_TASK_TYPES.converter;
const COMPRESS_TYPES: readonly string[] = PAGE_TASK_TYPES.compressor;
const DENOISE_TYPES: readonly string[] = PAGE_TASK_TYPES.denoise;
const WATERMARK_TYPES: readonly string[] = PAGE_TASK_TYPES.watermark;
const COMPRESS_FILE_TYPES = ['video', 'image', 'audio'];

export function routedFileType(route: string | undefined, fileType: string | null): string | null {
  return (
    (route !== undefined && Object.hasOwn(FILE_TYPE_BY_ROUTE, route) ? FILE_TYPE_BY_ROUTE[route] : fileType) ?? null
  );
}

/** The owning store, first rule that applies; none when the event names no store. */
export function owningStore(
  route: string | undefined,
  taskType: string,
  fileType: string | null,
): StoreKey | undefined {
  if (route === 'converter' && CONVERTER_TYPES.includes(taskType)) return 'converter';
  if (DENOISE_TYPES.includes(taskType)) return 'denoise';
  if (COMPRESS_TYPES.includes(taskType) && fileType !== null && COMPRESS_FILE_TYPES.includes(fileType))
    return 'compressor';
  if (WATERMARK_TYPES.includes(taskType)) return 'watermark';
  return undefined;
}

export function clampProgress(progress: number | null | undefined): number {
  const p = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0;
  return Math.min(100, Math.max(0, p));
}

/** The change an event makes to its entry. */
export function eventPatch(event: MediaTaskEvent): TaskPatch | undefined {
  const p = clampProgress(event.progress);
  switch (event.event_type) {
    case 'progress':
      return { status: 'processing', progress: p };
    case 'complete':
      return typeof event.output_size === 'number' && event.output_size > 0
        ? { status: 'finished', progress: 100, outputSize: event.output_size }
        : { status: 'finished', progress: 100 };
    case 'error':
      return event.error_message === 'Task cancelled'
        ? { status: 'idle', progress: 0, errorMessage: undefined }
        : { status: 'error', progress: p, errorMessage: event.error_message ?? undefined };
    default:
      return undefined;
  }
}

export type StoreLoader = (key: StoreKey) => Promise<TaskEventSink>;

export async function updateStoresForEvent(
  event: MediaTaskEvent,
  target: EventDestination,
  loadStore: StoreLoader,
): Promise<void> {
  const fileType = routedFileType(target.route, event.file_type);
  if (event.event_type !== 'progress') console.log(`Task event: ${event.event_type}`, event);
  const key = owningStore(target.route, event.task_type, fileType);
  const store = key ? await loadStore(key) : undefined;
  const patch = eventPatch(event);
  // An earlier run of a resubmitted entry no longer speaks for it.
  const present = !!store && target.current && store.hasEntry(target.entryId);
  if (present && patch) store.applyTaskEvent(target.entryId, patch);
  if (event.event_type === 'complete') useAppStore.getState().incrementUnreadFinishedCount();
}

/** The queue's receiver that updates the owning store through `loadStore`. */
export function storeUpdater(loadStore: StoreLoader): TaskEventReceiver {
  return (event, target) => updateStoresForEvent(event, target, loadStore);
}
