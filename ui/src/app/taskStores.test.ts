// The stores as the start-up connects them to the queue: each accepted event reaches the
// entry it belongs to, through the store's module loaded on first use.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../bridge/CommandBridge';
import type { MediaTaskEvent } from '../bridge/types';
import { useCompressorStore } from '../compressor/compressorStore';
import { useConverterStore } from '../converter/converterStore';
import { useDenoiseStore } from '../denoise/denoiseStore';
import { useAppStore } from '../stores/useAppStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { MediaTaskQueue, type QueuedTaskRequest } from '../tasks/mediaTaskQueue';
import { FakeShell, flush } from '../test/fakeShell';
import { connectTaskStores } from './taskStores';

const event = (task_id: string, e: Partial<MediaTaskEvent>): MediaTaskEvent => ({
  task_id,
  task_type: 'convert-denoise',
  file_type: 'audio',
  event_type: 'progress',
  progress: null,
  output_path: null,
  output_size: null,
  error_message: null,
  ...e,
});

let shell: FakeShell;
let queue: MediaTaskQueue;

function setUp() {
  shell = new FakeShell();
  shell.handle('media_task_submit', () => null);
  shell.handle('media_task_cancel_task', () => null);
  queue = new MediaTaskQueue({ bridge: new CommandBridge(shell), track: vi.fn(), showError: vi.fn() });
  MediaTaskQueue.setInstance(queue);
  connectTaskStores(queue);
}

// Any type with any extra keys: what the queue does with a request does not hang on its record.
const request = (taskId: string, type = 'convert-denoise', args: Record<string, unknown> = {}) =>
  ({
    type,
    args: { task_id: taskId, input_path: `/in/${taskId}.wav`, output_path: `/out/${taskId}.wav`, ...args },
  }) as QueuedTaskRequest;

/** The stores update after the handler returns (their modules load on demand). */
const settle = async () => {
  for (let i = 0; i < 5; i++) await flush();
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  setUp();
  useAppStore.setState({ unreadFinishedCount: 0 });
  useSettingsStore.setState({ outputPath: '/out', useHardwareAcceleration: true, useUltraFastSpeed: false });
  useDenoiseStore.getState().clearTasks();
  useConverterStore.getState().clearTasks();
  useCompressorStore.getState().clearTasks();
});

describe('store routing', () => {
  async function submittedDenoiseEntry() {
    useDenoiseStore.getState().addTasksByPaths(['/in/voice.m4a']);
    const entry = useDenoiseStore.getState().tasks[0];
    await useDenoiseStore.getState().pushTasksToQueue();
    await flush();
    const taskId = queue.currentTaskIdOf(entry.id)!;
    return { id: entry.id, taskId, entry: () => useDenoiseStore.getState().tasks.find((t) => t.id === entry.id) };
  }

  it.each([
    ['progress 42.5', { event_type: 'progress', progress: 42.5 }, { status: 'processing', progress: 42.5 }],
    ['progress 130 is clamped', { event_type: 'progress', progress: 130 }, { status: 'processing', progress: 100 }],
    ['progress -5 is clamped', { event_type: 'progress', progress: -5 }, { status: 'processing', progress: 0 }],
    ['progress absent reads 0', { event_type: 'progress', progress: null }, { status: 'processing', progress: 0 }],
    ['complete', { event_type: 'complete', progress: 100 }, { status: 'finished', progress: 100 }],
    [
      'complete keeps the written size',
      { event_type: 'complete', progress: 100, output_size: 1_363_148 },
      { status: 'finished', progress: 100, outputSize: 1_363_148 },
    ],
    [
      '"Task cancelled" returns to idle',
      { event_type: 'error', error_message: 'Task cancelled' },
      { status: 'idle', progress: 0, errorMessage: undefined },
    ],
    [
      'another error',
      { event_type: 'error', error_message: 'decoder failed', progress: 12 },
      { status: 'error', progress: 12, errorMessage: 'decoder failed' },
    ],
  ] as const)('%s', async (_, change, expected) => {
    const { taskId, entry } = await submittedDenoiseEntry();
    expect(entry()).toMatchObject({ status: 'queued', progress: 0 });
    shell.emit('media_task_event', event(taskId, change));
    await settle();
    expect(entry()).toMatchObject(expected);
  });

  it('counts a completion of a removed entry as unread and changes nothing else', async () => {
    const { id, taskId } = await submittedDenoiseEntry();
    useDenoiseStore.getState().removeTask(id);
    shell.emit('media_task_event', event(taskId, { event_type: 'progress', progress: 50 }));
    shell.emit('media_task_event', event(taskId, { event_type: 'complete', progress: 100 }));
    await settle();
    expect(useDenoiseStore.getState().tasks).toEqual([]);
    expect(useAppStore.getState().unreadFinishedCount).toBe(1);
  });

  it('does not overwrite an event that came before the submission was answered with "queued"', async () => {
    useDenoiseStore.getState().addTasksByPaths(['/in/a.wav']);
    const id = useDenoiseStore.getState().tasks[0].id;
    shell.handle('media_task_submit', async (args) => {
      const taskId = (args!.tasks as { args: { task_id: string } }[])[0].args.task_id;
      shell.emit('media_task_event', event(taskId, { event_type: 'progress', progress: 10 }));
      await settle();
      return null;
    });
    await useDenoiseStore.getState().pushTasksToQueue();
    expect(useDenoiseStore.getState().tasks[0]).toMatchObject({ id, status: 'processing', progress: 10 });
  });

  it.each([
    ['a converter task without the route', 'convert-to-video', 'video', undefined, false],
    ['a converter task with the route', 'convert-to-video', 'video', 'converter', true],
    ['a compress task of file type gif', 'compress-image', 'gif', undefined, false],
    ['a compress task of file type image', 'compress-image', 'image', undefined, true],
    ['a compress task whose route fixes the file type', 'compress-image', 'gif', 'compressor-images', true],
  ])('%s', async (_, taskType, fileType, route, updated) => {
    const store = taskType.startsWith('convert') ? useConverterStore : useCompressorStore;
    store.getState().addTasksByPaths([taskType.startsWith('convert') ? '/in/a.mp4' : '/in/a.png']);
    const id = store.getState().tasks[0].id;
    await queue.addTasks([{ ...request('t9', taskType), entryId: id }], 'normal', route);
    await flush();
    shell.emit('media_task_event', event('t9', { task_type: taskType, file_type: fileType, progress: 30 }));
    await settle();
    expect(store.getState().tasks[0].status).toBe(updated ? 'processing' : 'idle');
  });

  it('gives every submission a fresh task id and leaves an earlier run out of the entry', async () => {
    const first = await submittedDenoiseEntry();
    shell.emit('media_task_event', event(first.taskId, { event_type: 'complete', progress: 100 }));
    await settle();
    expect(first.entry()?.status).toBe('finished');

    await useDenoiseStore.getState().pushTasksToQueue([first.entry()!]);
    const second = queue.currentTaskIdOf(first.id)!;
    expect(second).not.toBe(first.taskId);
    expect(first.entry()?.status).toBe('queued');

    await queue.cancelTaskById(first.id);
    expect(shell.callsOf('media_task_cancel_task').map((c) => c.args)).toEqual([{ id: second }]);
  });

  it("sends a stale task's late events nowhere", async () => {
    const first = await submittedDenoiseEntry();
    shell.emit('media_task_event', event(first.taskId, { event_type: 'progress', progress: 5 }));
    await settle();
    useDenoiseStore.getState().updateTaskById(first.id, { status: 'idle' });
    await useDenoiseStore.getState().pushTasksToQueue();
    shell.emit('media_task_event', event(first.taskId, { event_type: 'error', error_message: 'Task cancelled' }));
    await settle();
    expect(first.entry()?.status).toBe('queued');
  });

  it('a bulk start skips entries already queued or processing', async () => {
    useDenoiseStore.getState().addTasksByPaths(['/in/a.wav', '/in/b.mp4']);
    const start = useDenoiseStore.getState().pushTasksToQueue;
    await Promise.all([start(), start()]);
    await start();
    const submitted = shell.callsOf('media_task_submit').map((c) => (c.args as { tasks: unknown[] }).tasks.length);
    expect(submitted).toEqual([2]);
  });

  it('an event of a task not submitted here changes no store and counts nothing', async () => {
    useDenoiseStore.getState().addTasksByPaths(['/in/a.wav']);
    const entry = useDenoiseStore.getState().tasks[0];
    await queue.addTasks([request('mine')]);
    await flush();
    shell.emit('media_task_event', event(entry.id, { event_type: 'complete' }));
    shell.emit('media_task_event', event('other', { event_type: 'complete' }));
    await settle();
    expect(useDenoiseStore.getState().tasks[0].status).toBe('idle');
    expect(useAppStore.getState().unreadFinishedCount).toBe(0);
  });

  it('connected twice, a completion still counts once', async () => {
    connectTaskStores(queue);
    const { taskId } = await submittedDenoiseEntry();
    shell.emit('media_task_event', event(taskId, { event_type: 'complete', progress: 100 }));
    await settle();
    expect(useAppStore.getState().unreadFinishedCount).toBe(1);
  });
});
