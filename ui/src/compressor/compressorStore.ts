// The compressor's list; its tasks go without a route and come back by task and file type.
import { create } from 'zustand';
import { fileExtension } from '../lib/path';
import { createCompressorTaskByPath } from '../intake/entries';
import { keptTaskStore } from '../tasks/keptTaskStore';
import { SESSION_KEYS } from '../stores/sessionKept';
import { taskRequest } from '../bridge/types';
import { mediaTaskQueue, requireTaskType, type QueuedTaskRequest } from '../tasks/mediaTaskQueue';
import { outputPathFor, outputTitleOf, speedFlags } from '../tasks/titles';
import { newTaskId, type PageTaskType, type TaskConfig, type TaskItem } from '../tasks/types';

export const defaultCompressorConfig: TaskConfig = { args: { ratio: 50, quality: 50 } };

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A compressor entry: its arguments are keys of the compressions' records, no other task type's. */
export type CompressorEntry = TaskItem<PageTaskType<'compressor'>>;

/** The output format of an entry: audio falls back to the source's extension, video to mp4. */
function compressedFormat(entry: CompressorEntry): string {
  const format = text(entry.args.format);
  if (entry.fileType === 'audio')
    return format || text(entry.mediaDetails?.extension) || (fileExtension(entry.args.input_path) ?? '');
  if (entry.fileType === 'video') return format || 'mp4';
  return format;
}

export function compressorRequests(entries: CompressorEntry[]) {
  return entries.map((entry) => {
    const format = compressedFormat(entry);
    const formatArg = entry.fileType === 'audio' || entry.fileType === 'video' ? { format } : {};
    const request: QueuedTaskRequest = {
      entryId: entry.id,
      ...taskRequest(requireTaskType(entry.taskType), {
        ...entry.args,
        ...formatArg,
        task_id: newTaskId(),
        output_path: outputPathFor(entry.args.input_path, outputTitleOf(entry), format),
        ...speedFlags(),
      }),
    };
    return request;
  });
}

export const useCompressorStore = create(
  keptTaskStore(SESSION_KEYS.compressor, {
    tasksKey: 'tasks',
    configKey: 'globalConfig',
    clearActionKey: 'clearTasks',
    defaultConfig: defaultCompressorConfig,
    createTaskByPath: createCompressorTaskByPath,
    queueAdapter: (entries) => mediaTaskQueue.addTasks(compressorRequests(entries), 'normal'),
  }),
);
