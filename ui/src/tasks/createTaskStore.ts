// The factory of the converter, compressor and noise-reduction stores: a list of entries with
// an exact index by id, the page-wide configuration new entries start from, and submission
// through the page's queue adapter.
import type { StateCreator } from 'zustand';
import { withoutUnnamed } from '../intake/refusals';
import { notifyOncePerFrame } from '../stores/notifyOncePerFrame';
import type { ConfigPatch, TaskConfig, TaskItem, TaskPatch, TaskStatus } from './types';
import type { PageTaskArgs } from './types';

/** Statuses a start never submits again: the entry already has a task on its way. */
const IN_FLIGHT: TaskStatus[] = ['queued', 'processing'];
/** A start of the whole list also leaves finished entries alone: it would only write copies. */
const DONE: TaskStatus[] = ['finished'];

export interface TaskStoreOptions<TK extends string, CK extends string, AK extends string> {
  tasksKey: TK;
  configKey: CK;
  clearActionKey: AK;
  defaultConfig: TaskConfig;
  createTaskByPath: (path: string, config: TaskConfig) => TaskItem | undefined;
  queueAdapter: (entries: TaskItem[]) => Promise<void>;
  /** Further statuses a start leaves alone (the converter's "unsupported"). */
  skipStatuses?: TaskStatus[];
}

export interface TaskStoreActions {
  taskIndexById: Record<string, number>;
  addTasksByPaths: (paths: string[]) => void;
  applyConfigToAllTasks: (patch: TaskPatch) => void;
  updateTaskById: (id: string, patch: TaskPatch) => void;
  removeTask: (id: string) => void;
  updateGlobalConfig: (patch: ConfigPatch) => void;
  /** Submits the given entries, or every entry that has not finished when none are given. */
  pushTasksToQueue: (entries?: TaskItem[]) => Promise<void>;
  hasEntry: (id: string) => boolean;
  /**
   * An event's change, applied with the other events of its burst on the next turn of the event
   * loop; it also tells a submission in progress not to mark the entry "queued".
   */
  applyTaskEvent: (id: string, patch: TaskPatch) => void;
}

export type TaskStoreState<
  TK extends string = 'tasks',
  CK extends string = 'globalConfig',
  AK extends string = 'clearTasks',
> = TaskStoreActions & { [K in TK]: TaskItem[] } & { [K in CK]: TaskConfig } & { [K in AK]: () => void };

/** Top-level fields replace; `args` merge one level down; `audio_tracks` replace as a whole. */
export function mergeTaskPatch<T extends { args?: PageTaskArgs }>(base: T, patch: Partial<T>): T {
  const merged = { ...base, ...patch };
  if (patch.args) {
    const args: PageTaskArgs = { ...base.args, ...patch.args };
    if (!Object.hasOwn(patch.args, 'audio_tracks') && Array.isArray(base.args?.audio_tracks)) {
      args.audio_tracks = [...base.args.audio_tracks];
    }
    merged.args = args;
  } else if (base.args) {
    merged.args = base.args;
  }
  return merged;
}

const indexOf = (tasks: TaskItem[]) => Object.fromEntries(tasks.map((t, i) => [t.id, i]));

export function createTaskStore<TK extends string, CK extends string, AK extends string>(
  options: TaskStoreOptions<TK, CK, AK>,
): StateCreator<TaskStoreState<TK, CK, AK>> {
  const { tasksKey, configKey, clearActionKey } = options;
  const skip = [...IN_FLIGHT, ...(options.skipStatuses ?? [])];
  // Per entry: how many events changed it, and whether a submission of it is on its way.
  const eventCounts = new Map<string, number>();
  const submitting = new Set<string>();

  return (set, get, api) => {
    // Entries change one by one (the probing pass writes each entry of a chunk); the page
    // hears of them together, at most once per frame.
    notifyOncePerFrame(api);
    const tasks = () => get()[tasksKey] as TaskItem[];
    const config = () => get()[configKey] as TaskConfig;
    const setTasks = (list: TaskItem[]) =>
      set({ [tasksKey]: list, taskIndexById: indexOf(list) } as Partial<TaskStoreState<TK, CK, AK>>);
    // Only the changed entries get new objects: a row whose entry is the same object need not render.
    const patchEntries = (patches: [string, TaskPatch][]) => {
      const index = get().taskIndexById;
      let list: TaskItem[] | undefined;
      for (const [id, patch] of patches) {
        const position = index[id];
        if (position === undefined) continue;
        list ??= [...tasks()];
        list[position] = mergeTaskPatch(list[position], patch as Partial<TaskItem>);
      }
      if (list) set({ [tasksKey]: list } as Partial<TaskStoreState<TK, CK, AK>>);
    };
    const patchEntry = (id: string, patch: TaskPatch) => patchEntries([[id, patch]]);

    // Task events come in bursts (every running task reports several times a second); they are
    // applied together on the next turn of the event loop, one list copy for the whole burst.
    let eventPatches: [string, TaskPatch][] = [];
    const flushEvents = () => {
      const burst = eventPatches;
      eventPatches = [];
      patchEntries(burst);
    };

    const actions: TaskStoreActions = {
      taskIndexById: {},
      addTasksByPaths: (paths) => {
        const current = config();
        // A path no text names leads to no file: it is named to the user instead of vanishing.
        const made = withoutUnnamed(paths.filter((p) => p)).flatMap((p) => options.createTaskByPath(p, current) ?? []);
        if (made.length > 0) setTasks([...tasks(), ...made]);
      },
      applyConfigToAllTasks: (patch) => setTasks(tasks().map((t) => mergeTaskPatch(t, patch as Partial<TaskItem>))),
      updateTaskById: patchEntry,
      removeTask: (id) => {
        if (get().taskIndexById[id] === undefined) return;
        setTasks(tasks().filter((t) => t.id !== id));
      },
      updateGlobalConfig: (patch) =>
        set({ [configKey]: mergeTaskPatch(config(), patch as Partial<TaskConfig>) } as Partial<
          TaskStoreState<TK, CK, AK>
        >),
      hasEntry: (id) => get().taskIndexById[id] !== undefined,
      applyTaskEvent: (id, patch) => {
        eventCounts.set(id, (eventCounts.get(id) ?? 0) + 1);
        if (eventPatches.length === 0) setTimeout(flushEvents, 0);
        eventPatches.push([id, patch]);
      },
      pushTasksToQueue: async (entries) => {
        const index = get().taskIndexById;
        const left = entries ? skip : [...skip, ...DONE];
        const chosen = (entries ?? tasks())
          .map((e) => (index[e.id] === undefined ? e : tasks()[index[e.id]]))
          .filter((e) => !left.includes(e.status) && !submitting.has(e.id));
        if (chosen.length === 0) return;
        const countsAtStart = new Map(chosen.map((e) => [e.id, eventCounts.get(e.id) ?? 0]));
        chosen.forEach((e) => submitting.add(e.id));
        try {
          await options.queueAdapter(chosen);
        } finally {
          chosen.forEach((e) => submitting.delete(e.id));
        }
        const queued: [string, TaskPatch][] = [];
        for (const [id, count] of countsAtStart) {
          if ((eventCounts.get(id) ?? 0) === count)
            queued.push([id, { status: 'queued', progress: 0, errorMessage: undefined }]);
        }
        patchEntries(queued);
      },
    };
    return {
      ...actions,
      [tasksKey]: [],
      [configKey]: options.defaultConfig,
      [clearActionKey]: () => setTasks([]),
    } as TaskStoreState<TK, CK, AK>;
  };
}
