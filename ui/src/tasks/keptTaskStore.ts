// A task store of createTaskStore kept for the window's session (stores/sessionKept.ts): its
// entries and its page-wide configuration are kept, and the index by id is worked out again.
import { keptForSession } from '../stores/sessionKept';
import { createTaskStore, type TaskStoreOptions, type TaskStoreState } from './createTaskStore';
import type { TaskConfig, TaskItem } from './types';

export function keptTaskStore<TK extends string, CK extends string, AK extends string>(
  sessionKey: string,
  options: TaskStoreOptions<TK, CK, AK>,
) {
  type State = TaskStoreState<TK, CK, AK>;
  const { tasksKey, configKey } = options;
  return keptForSession(sessionKey, createTaskStore(options), {
    pick: (s: State) =>
      ({ [tasksKey]: s[tasksKey] as TaskItem[], [configKey]: s[configKey] as TaskConfig }) as Partial<State>,
    derive: (kept) => {
      const list = (kept as Record<string, unknown>)[tasksKey];
      const tasks = Array.isArray(list) ? (list as TaskItem[]) : [];
      return { [tasksKey]: tasks, taskIndexById: Object.fromEntries(tasks.map((t, i) => [t.id, i])) } as Partial<State>;
    },
  });
}
