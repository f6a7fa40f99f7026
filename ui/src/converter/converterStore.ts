// The converter's list: entries made by intake, submitted with the route "converter" so their
// events come back here.
import { create } from 'zustand';
import { createConverterTaskByPath } from '../intake/entries';
import { keptTaskStore } from '../tasks/keptTaskStore';
import { SESSION_KEYS } from '../stores/sessionKept';
import { taskRequest } from '../bridge/types';
import { mediaTaskQueue, requireTaskType, type QueuedTaskRequest } from '../tasks/mediaTaskQueue';
import { outputPathFor, outputTitleOf, speedFlags } from '../tasks/titles';
import { newTaskId, type PageTaskType, type TaskConfig, type TaskItem } from '../tasks/types';

export const defaultConverterConfig: TaskConfig = { taskType: 'convert-to-video', args: {} };

/** A converter entry: its arguments are keys of the conversions' records, no other task type's. */
export type ConverterEntry = TaskItem<PageTaskType<'converter'>>;

export function converterRequests(entries: ConverterEntry[]) {
  return entries.map((entry): QueuedTaskRequest => ({
    entryId: entry.id,
    ...taskRequest(requireTaskType(entry.taskType), {
      ...entry.args,
      task_id: newTaskId(),
      output_path: outputPathFor(entry.args.input_path, outputTitleOf(entry), String(entry.args.format ?? '')),
      ...speedFlags(),
    }),
  }));
}

export const useConverterStore = create(
  keptTaskStore(SESSION_KEYS.converter, {
    tasksKey: 'tasks',
    configKey: 'globalConfig',
    clearActionKey: 'clearTasks',
    defaultConfig: defaultConverterConfig,
    createTaskByPath: createConverterTaskByPath,
    queueAdapter: (entries) => mediaTaskQueue.addTasks(converterRequests(entries), 'normal', 'converter'),
    skipStatuses: ['unsupported'],
  }),
);
