// The one submitter of media tasks. It registers each submitted task id with the entry and
// the store route it belongs to, listens to "media_task_event" while any of them is pending,
// and hands each accepted event, with where it belongs, to its receivers. It knows no page
// store: the start-up registers the store update as a receiver, so the stores (which submit
// through this client) and the client do not import each other. Every submission carries a
// fresh task id, so an entry run twice leaves two history rows; the entry's current id is
// what a cancel by entry stops. The page's client keeps its registrations for the window's
// session (stores/sessionKept.ts), so a page loaded again after its process ended goes on
// following the tasks the last one submitted; the native side keeps no record of the events
// it sent meanwhile, so the page then asks the task history how each of them ended.
import { toast } from 'sonner';
import { analytics } from '../analytics';
import { bridgeError } from '../bridge/bridgeError';
import { CommandBridge } from '../bridge/CommandBridge';
import {
  isMediaTaskType,
  type MediaTaskEvent,
  type TaskHistoryItem,
  type MediaTaskRequest,
  type MediaTaskType,
  type TaskRequestOf,
} from '../bridge/types';
import { readSessionValue, SESSION_KEYS, writeSessionValueSoon } from '../stores/sessionKept';

export const TASK_EVENT = 'media_task_event';

/**
 * A request as the stores hand it over: the wire's request of its task type, and `entryId`,
 * which names the list entry (default: the task id) and stays on the page.
 */
export type QueuedTaskRequest<T extends MediaTaskType = MediaTaskType> = TaskRequestOf<T> & { entryId?: string };

export interface TaskRoute {
  route?: string;
  entryId: string;
  /** The task's input file: the history is searched by it after a reload. */
  inputPath?: string;
}

/** Where an accepted event goes; `current` is false for an earlier run of the entry. */
export interface EventDestination {
  route?: string;
  entryId: string;
  current: boolean;
}

export interface QueueBridge {
  submitMediaTasks(tasks: MediaTaskRequest[], priority?: string): Promise<unknown>;
  hasRunningMediaTasksByType(taskType?: string): Promise<boolean>;
  clearMediaTaskQueueByType(stopRunning?: boolean, taskType?: string): Promise<void>;
  cancelMediaTaskById(id: string): Promise<void>;
  on<T>(name: string, callback: (payload: T) => void): Promise<() => void>;
  getTaskHistory(query: { keyword?: string; limit?: number }): Promise<TaskHistoryItem[]>;
}

/** The client's registrations, as kept across a reload of the page. */
export interface QueueRegistrations {
  pending: string[];
  routes: [string, TaskRoute][];
  current: [string, string][];
}

/** Where the registrations are kept, so that a page loaded again follows the tasks still running. */
export interface RegistrationKeeper {
  load(): QueueRegistrations | undefined;
  save(registrations: QueueRegistrations): void;
}

export interface QueueDeps {
  bridge: QueueBridge;
  track: (event: string, properties: Record<string, unknown>) => void;
  showError: (text: string) => void;
  keeper?: RegistrationKeeper;
}

export type TaskEventListener = (event: MediaTaskEvent) => void;

/** Takes an accepted event to the entry it belongs to; runs after the listeners and the
 *  analytics, and is not awaited (a store may still have to load). */
export type TaskEventReceiver = (event: MediaTaskEvent, target: EventDestination) => Promise<void> | void;

/** History rows asked for per input file beyond its pending tasks (earlier runs of the same file). */
const HISTORY_ROWS_PER_FILE = 50;

/** The final event a history row stands for; none for a row that has not ended. */
export function finalEventOf(row: TaskHistoryItem): MediaTaskEvent | undefined {
  const base = {
    task_id: row.id,
    task_type: row.task_type,
    file_type: row.media_type,
    progress: 100,
    output_path: row.output_path,
    output_size: row.output_size,
    error_message: null,
  } as MediaTaskEvent;
  if (row.status === 'finished') return { ...base, event_type: 'complete' };
  if (row.status === 'cancelled') return { ...base, event_type: 'error', progress: 0, error_message: 'Task cancelled' };
  if (row.status === 'error')
    return { ...base, event_type: 'error', progress: 0, error_message: row.error_message ?? '' };
  return undefined;
}

const isFinal = (event: MediaTaskEvent) => event.event_type === 'complete' || event.event_type === 'error';

function taskMeta(request: MediaTaskRequest) {
  const args = request.args as { format?: unknown; watermark?: unknown };
  return {
    type: request.type,
    format: typeof args.format === 'string' ? args.format : undefined,
    has_watermark: args.watermark !== undefined && args.watermark !== null,
  };
}

function featureResult(event: MediaTaskEvent) {
  return {
    task_id: event.task_id,
    task_type: event.task_type,
    file_type: event.file_type,
    event_type: event.event_type,
    success: event.event_type === 'complete',
    output_size: event.output_size,
    error_message: event.event_type === 'error' ? event.error_message : undefined,
  };
}

function requireIds(request: MediaTaskRequest): string {
  const { output_path: outputPath, task_id: taskId } = request.args;
  if (typeof outputPath !== 'string' || outputPath === '') throw new Error('Task output_path is required');
  if (typeof taskId !== 'string' || taskId === '') throw new Error('Task ID is required');
  return taskId;
}

/**
 * The queue task type an entry names. An entry of a page that picks its type per file holds it
 * as a plain string; one the queue does not know stops the submission here, as a missing
 * output path does, instead of going over the bridge to be refused there.
 */
export function requireTaskType(type: unknown): MediaTaskType {
  if (!isMediaTaskType(type)) throw new Error(`Unknown task type: ${String(type)}`);
  return type;
}

export class MediaTaskQueue {
  private static instance: MediaTaskQueue | undefined;

  readonly pendingTaskIds = new Set<string>();
  readonly taskStoreRoutes = new Map<string, TaskRoute>();
  /** Entry id to the task id of its latest submission. */
  private readonly currentTaskByEntry = new Map<string, string>();
  private eventUnlisten: (() => void) | undefined;
  private subscribing: Promise<void> | undefined;
  private listeners: TaskEventListener[] = [];
  private readonly receivers = new Set<TaskEventReceiver>();
  private warnedWithoutReceiver = false;

  constructor(private readonly deps: QueueDeps) {
    this.restore();
  }

  /** The page's client, made on first use with the page's bridge. */
  static getInstance(): MediaTaskQueue {
    return (MediaTaskQueue.instance ??= new MediaTaskQueue(pageQueueDeps()));
  }

  /** Replaces the page's client (tests); none makes a fresh one on next use. */
  static setInstance(queue: MediaTaskQueue | undefined): void {
    MediaTaskQueue.instance = queue;
  }

  get isSubscribed(): boolean {
    return this.eventUnlisten !== undefined;
  }

  async addTasks(requests: QueuedTaskRequest[], priority = 'normal', route?: string): Promise<void> {
    const sent: MediaTaskRequest[] = [];
    try {
      for (const { entryId, ...request } of requests) {
        const taskId = requireIds(request);
        const inputPath = typeof request.args.input_path === 'string' ? request.args.input_path : undefined;
        this.register(taskId, { route, entryId: entryId ?? taskId, inputPath });
        console.log('Adding task args', request.args);
        sent.push(request);
      }
    } finally {
      // One kept copy for the whole submission (those registered before a failing check too).
      this.keep();
    }
    void this.ensureSubscription();
    this.deps.track('tasks_submit', { task_meta: sent.map(taskMeta) });
    try {
      await this.deps.bridge.submitMediaTasks(sent, priority);
    } catch (failure) {
      const text = bridgeError(failure as { code?: unknown; message?: unknown }, '任务提交失败');
      this.deps.showError(text);
      throw new Error(text);
    }
  }

  hasRunningTasksByType(taskType?: string): Promise<boolean> {
    return this.deps.bridge.hasRunningMediaTasksByType(taskType);
  }

  async clearQueueByType(stopRunning = false, taskType?: string): Promise<void> {
    try {
      await this.deps.bridge.clearMediaTaskQueueByType(stopRunning, taskType);
    } catch (failure) {
      throw new Error(bridgeError(failure as { code?: unknown; message?: unknown }, '清空任务队列失败'));
    }
  }

  /** Cancels what runs for the entry: its latest submission's task. */
  async cancelTaskById(id: string): Promise<void> {
    try {
      await this.deps.bridge.cancelMediaTaskById(this.currentTaskByEntry.get(id) ?? id);
    } catch (failure) {
      throw new Error(bridgeError(failure as { code?: unknown; message?: unknown }, '取消任务失败'));
    }
  }

  /** The task id of the entry's latest submission, if it has one. */
  currentTaskIdOf(entryId: string): string | undefined {
    return this.currentTaskByEntry.get(entryId);
  }

  on(callback: TaskEventListener): () => void {
    this.listeners.push(callback);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== callback);
    };
  }

  /** Adds a receiver of accepted events (once, however often it is given); answers its removal. */
  receive(receiver: TaskEventReceiver): () => void {
    this.receivers.add(receiver);
    return () => {
      this.receivers.delete(receiver);
    };
  }

  private register(taskId: string, route: TaskRoute): void {
    this.pendingTaskIds.add(taskId);
    this.taskStoreRoutes.set(taskId, route);
    this.currentTaskByEntry.set(route.entryId, taskId);
  }

  // A page loaded again after its process ended takes up the tasks the last one submitted.
  private restore(): void {
    const kept = this.deps.keeper?.load();
    if (!kept || !Array.isArray(kept.pending) || kept.pending.length === 0) return;
    for (const id of kept.pending) if (typeof id === 'string') this.pendingTaskIds.add(id);
    for (const [taskId, route] of kept.routes ?? [])
      if (this.pendingTaskIds.has(taskId)) this.taskStoreRoutes.set(taskId, route);
    for (const [entryId, taskId] of kept.current ?? []) this.currentTaskByEntry.set(entryId, taskId);
    if (this.pendingTaskIds.size > 0) void this.settleFromHistory();
  }

  /**
   * The tasks that ended while no page listened: subscribed first, so that no event is missed
   * between the answer and the subscription, then each pending task's history row (found by
   * its input file, matched by its id) is applied as its final event would have been. A task
   * still waiting or running has no row yet and stays pending: its events will come.
   */
  private async settleFromHistory(): Promise<void> {
    await this.ensureSubscription();
    const idsByPath = new Map<string, string[]>();
    for (const taskId of this.pendingTaskIds) {
      const path = this.taskStoreRoutes.get(taskId)?.inputPath;
      if (path) idsByPath.set(path, [...(idsByPath.get(path) ?? []), taskId]);
    }
    await Promise.all(
      [...idsByPath].map(async ([path, taskIds]) => {
        let rows: TaskHistoryItem[];
        try {
          rows = await this.deps.bridge.getTaskHistory({
            keyword: path,
            limit: HISTORY_ROWS_PER_FILE + taskIds.length,
          });
        } catch (failure) {
          console.warn('Failed to read how the tasks of the last page ended:', failure);
          return;
        }
        for (const taskId of taskIds) {
          const row = Array.isArray(rows) ? rows.find((r) => r.id === taskId) : undefined;
          const ended = row ? finalEventOf(row) : undefined;
          if (ended) this.handleEvent(ended);
        }
      }),
    );
  }

  // Gathered once per turn of the event loop (a burst of final events makes one copy) and written
  // with the stores' kept copies a moment later (sessionKept.ts).
  private keepDue = false;
  private keep(): void {
    if (this.keepDue) return;
    this.keepDue = true;
    queueMicrotask(() => {
      this.keepDue = false;
      this.deps.keeper?.save({
        pending: [...this.pendingTaskIds],
        routes: [...this.taskStoreRoutes],
        current: [...this.currentTaskByEntry],
      });
    });
  }

  private ensureSubscription(): Promise<void> {
    if (this.eventUnlisten) return Promise.resolve();
    this.subscribing ??= this.deps.bridge
      .on<MediaTaskEvent>(TASK_EVENT, (event) => this.handleEvent(event))
      .then(
        (unlisten) => {
          this.eventUnlisten = unlisten;
          if (this.pendingTaskIds.size === 0) this.unsubscribe();
        },
        (failure) => console.error('Failed to listen to media task events:', failure),
      )
      .finally(() => {
        this.subscribing = undefined;
      });
    return this.subscribing;
  }

  private unsubscribe(): void {
    const unlisten = this.eventUnlisten;
    this.eventUnlisten = undefined;
    unlisten?.();
  }

  private handleEvent(event: MediaTaskEvent): void {
    const taskId = event?.task_id;
    if (!this.pendingTaskIds.has(taskId)) return;
    for (const listener of [...this.listeners]) listener(event);
    if (isFinal(event)) this.deps.track('task_feature_result', featureResult(event));

    const route = this.taskStoreRoutes.get(taskId);
    const entryId = route?.entryId ?? taskId;
    const target = { route: route?.route, entryId, current: this.currentTaskByEntry.get(entryId) === taskId };
    this.deliver(event, target);

    if (!isFinal(event)) return;
    this.pendingTaskIds.delete(taskId);
    this.taskStoreRoutes.delete(taskId);
    this.keep();
    if (this.pendingTaskIds.size === 0 && !this.subscribing) this.unsubscribe();
  }

  private deliver(event: MediaTaskEvent, target: EventDestination): void {
    if (this.receivers.size === 0 && !this.warnedWithoutReceiver) {
      this.warnedWithoutReceiver = true;
      console.warn('Media task events arrive with no receiver: no task list follows them');
    }
    for (const receiver of [...this.receivers]) {
      const failed = (failure: unknown) => console.error('Failed to update task store:', failure);
      try {
        void Promise.resolve(receiver(event, target)).catch(failed);
      } catch (failure) {
        failed(failure);
      }
    }
  }
}

function pageQueueDeps(): QueueDeps {
  return {
    bridge: CommandBridge.getInstance(),
    track: (event, properties) => analytics()?.track(event, properties),
    showError: (text) => toast.error(text),
    keeper: {
      load: () => readSessionValue<QueueRegistrations>(SESSION_KEYS.taskQueue),
      save: (registrations) => writeSessionValueSoon(SESSION_KEYS.taskQueue, registrations),
    },
  };
}

/** The page's client, reached by the stores and pages. */
export const mediaTaskQueue = {
  addTasks: (requests: QueuedTaskRequest[], priority?: string, route?: string) =>
    MediaTaskQueue.getInstance().addTasks(requests, priority, route),
  hasRunningTasksByType: (taskType?: string) => MediaTaskQueue.getInstance().hasRunningTasksByType(taskType),
  clearQueueByType: (stopRunning?: boolean, taskType?: string) =>
    MediaTaskQueue.getInstance().clearQueueByType(stopRunning, taskType),
  /** Whether a task of any of the page's own types runs or waits. */
  hasRunningTasksOfTypes: async (taskTypes: readonly string[]) => {
    const queue = MediaTaskQueue.getInstance();
    const answers = await Promise.all(taskTypes.map((type) => queue.hasRunningTasksByType(type)));
    return answers.some(Boolean);
  },
  /** Clears (and stops) the tasks of the page's own types only; other pages' work goes on. */
  clearQueueOfTypes: async (stopRunning: boolean, taskTypes: readonly string[]) => {
    const queue = MediaTaskQueue.getInstance();
    for (const type of taskTypes) await queue.clearQueueByType(stopRunning, type);
  },
  cancelTaskById: (id: string) => MediaTaskQueue.getInstance().cancelTaskById(id),
  on: (callback: TaskEventListener) => MediaTaskQueue.getInstance().on(callback),
  receive: (receiver: TaskEventReceiver) => MediaTaskQueue.getInstance().receive(receiver),
  getInstance: () => MediaTaskQueue.getInstance(),
};
