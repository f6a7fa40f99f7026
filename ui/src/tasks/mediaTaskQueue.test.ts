import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../bridge/CommandBridge';
import type { MediaTaskEvent } from '../bridge/types';
import { useAppStore } from '../stores/useAppStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { FakeShell, flush } from '../test/fakeShell';
import { useCompressorStore } from './compressorStore';
import { useConverterStore } from './converterStore';
import { useDenoiseStore } from './denoiseStore';
import { MediaTaskQueue, type QueuedTaskRequest } from './mediaTaskQueue';
import { updateStoresForEvent } from './eventRouting';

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
let track: ReturnType<typeof vi.fn>;
let showError: ReturnType<typeof vi.fn>;

function setUp() {
  shell = new FakeShell();
  shell.handle('media_task_submit', () => null);
  shell.handle('media_task_cancel_task', () => null);
  track = vi.fn();
  showError = vi.fn();
  queue = new MediaTaskQueue({ bridge: new CommandBridge(shell), track, showError, updateStores: updateStoresForEvent });
  MediaTaskQueue.setInstance(queue);
}

const request = (taskId: string, type = 'convert-denoise', args: Record<string, unknown> = {}): QueuedTaskRequest => ({
  type,
  args: { task_id: taskId, input_path: `/in/${taskId}.wav`, output_path: `/out/${taskId}.wav`, ...args },
});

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

describe('submitting', () => {
  it.each([
    ['an empty output path', { output_path: '' }, 'Task output_path is required'],
    ['no output path', { output_path: undefined }, 'Task output_path is required'],
    ['no task id', { task_id: '' }, 'Task ID is required'],
    ['neither (the output path is checked first)', { task_id: '', output_path: '' }, 'Task output_path is required'],
  ])('refuses a request with %s and sends nothing', async (_, args, message) => {
    await expect(queue.addTasks([request('ok'), request('x', 'convert-denoise', args)])).rejects.toThrow(message);
    expect(shell.callsOf('media_task_submit')).toEqual([]);
    expect(track).not.toHaveBeenCalled();
    // The request checked before the failing one stays registered.
    expect([...queue.pendingTaskIds]).toEqual(['ok']);
  });

  it('reports the submission before sending it, also when it then fails', async () => {
    shell.handle('media_task_submit', () => {
      throw '[TASK_SUBMIT] bad args';
    });
    const watermark = request('b', 'watermark', { format: 'mp4', watermark: { type: 'text' } });
    await expect(queue.addTasks([request('a', 'convert-denoise', { format: 7 }), watermark])).rejects.toThrow(
      '任务提交失败，请检查输入参数后重试',
    );
    expect(track).toHaveBeenCalledWith('tasks_submit', {
      task_meta: [
        { type: 'convert-denoise', format: undefined, has_watermark: false },
        { type: 'watermark', format: 'mp4', has_watermark: true },
      ],
    });
    expect(showError).toHaveBeenCalledWith('任务提交失败，请检查输入参数后重试');
  });

  it('sends the requests without their entry ids, with the priority', async () => {
    await queue.addTasks([{ ...request('t1'), entryId: 'e1' }], 'high', 'denoise-media');
    expect(shell.callsOf('media_task_submit')[0].args).toEqual({ tasks: [request('t1')], priority: 'high' });
    expect(queue.taskStoreRoutes.get('t1')).toEqual({ route: 'denoise-media', entryId: 'e1' });
  });

  it('maps clear and cancel failures to their texts, without a toast', async () => {
    shell.handle('media_task_clear_by_type_with_stop', () => {
      throw 'disk on fire';
    });
    await expect(queue.clearQueueByType(true, 'convert-denoise')).rejects.toThrow('disk on fire');
    shell.handle('media_task_cancel_task', () => {
      throw '[TASK_CANCEL] gone';
    });
    await expect(queue.cancelTaskById('x')).rejects.toThrow('任务取消失败，请稍后重试');
    expect(showError).not.toHaveBeenCalled();
  });
});

describe('events', () => {
  it('subscribes once while tasks are pending and again for the next submission', async () => {
    await Promise.all([queue.addTasks([request('a')]), queue.addTasks([request('b')])]);
    await flush();
    expect(shell.listenCalls).toBe(1);
    shell.emit('media_task_event', event('a', { event_type: 'complete', progress: 100 }));
    expect(queue.isSubscribed).toBe(true);
    shell.emit('media_task_event', event('b', { event_type: 'error', error_message: 'boom' }));
    expect(shell.unlistenCalls).toBe(1);
    expect(queue.isSubscribed).toBe(false);
    await queue.addTasks([request('c')]);
    await flush();
    expect(shell.listenCalls).toBe(2);
  });

  it('ignores tasks it did not submit and reports results of its own', async () => {
    const seen: string[] = [];
    queue.on((e) => seen.push(`${e.task_id}:${e.event_type}`));
    await queue.addTasks([request('mine')]);
    await flush();
    shell.emit('media_task_event', event('other', { event_type: 'complete' }));
    shell.emit('media_task_event', event('mine', { event_type: 'error', error_message: 'bad', output_size: null }));
    expect(seen).toEqual(['mine:error']);
    expect(track).toHaveBeenLastCalledWith('task_feature_result', {
      task_id: 'mine',
      task_type: 'convert-denoise',
      file_type: 'audio',
      event_type: 'error',
      success: false,
      output_size: null,
      error_message: 'bad',
    });
    await settle();
    expect(useAppStore.getState().unreadFinishedCount).toBe(0);
  });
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
    ['"Task cancelled" returns to idle', { event_type: 'error', error_message: 'Task cancelled' }, { status: 'idle', progress: 0, errorMessage: undefined }],
    ['another error', { event_type: 'error', error_message: 'decoder failed', progress: 12 }, { status: 'error', progress: 12, errorMessage: 'decoder failed' }],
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

    await useDenoiseStore.getState().pushTasksToQueue();
    const second = queue.currentTaskIdOf(first.id)!;
    expect(second).not.toBe(first.taskId);
    expect(first.entry()?.status).toBe('queued');

    await queue.cancelTaskById(first.id);
    expect(shell.callsOf('media_task_cancel_task').map((c) => c.args)).toEqual([{ id: second }]);
  });

  it('sends a stale task\'s late events nowhere', async () => {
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
});
