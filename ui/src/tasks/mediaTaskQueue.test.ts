import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../bridge/CommandBridge';
import type { MediaTaskEvent } from '../bridge/types';
import { FakeShell, flush } from '../test/fakeShell';
import { MediaTaskQueue, requireTaskType, type QueuedTaskRequest } from './mediaTaskQueue';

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
  queue = new MediaTaskQueue({ bridge: new CommandBridge(shell), track, showError });
  MediaTaskQueue.setInstance(queue);
}

// Any type with any extra keys: what the queue does with a request does not hang on its record.
const request = (taskId: string, type = 'convert-denoise', args: Record<string, unknown> = {}) =>
  ({
    type,
    args: { task_id: taskId, input_path: `/in/${taskId}.wav`, output_path: `/out/${taskId}.wav`, ...args },
  }) as QueuedTaskRequest;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  setUp();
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
    expect(queue.taskStoreRoutes.get('t1')).toEqual({ route: 'denoise-media', entryId: 'e1', inputPath: '/in/t1.wav' });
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
  });

  it('hands each accepted event with its destination to every receiver, after the listeners', async () => {
    const order: string[] = [];
    queue.on((e) => order.push(`listener:${e.event_type}`));
    const receiver = vi.fn((e: MediaTaskEvent, target: unknown) => {
      order.push(`receiver:${e.event_type}`);
      expect(target).toEqual({ route: 'denoise-media', entryId: 'e1', current: true });
    });
    queue.receive(receiver);
    // Given twice, it still receives once per event.
    const remove = queue.receive(receiver);
    const failing = vi.fn(async () => {
      throw new Error('store gone');
    });
    queue.receive(failing);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await queue.addTasks([{ ...request('t1'), entryId: 'e1' }], 'normal', 'denoise-media');
    await flush();
    shell.emit('media_task_event', event('other', { event_type: 'progress' }));
    shell.emit('media_task_event', event('t1', { event_type: 'progress', progress: 5 }));
    remove();
    shell.emit('media_task_event', event('t1', { event_type: 'complete' }));
    await flush();
    expect(order).toEqual(['listener:progress', 'receiver:progress', 'listener:complete']);
    expect(receiver).toHaveBeenCalledTimes(1);
    // A failing receiver is logged and keeps the queue going.
    expect(failing).toHaveBeenCalledTimes(2);
    expect(logged).toHaveBeenCalledWith('Failed to update task store:', expect.any(Error));
    expect(queue.isSubscribed).toBe(false);
  });
});

describe("an entry's task type", () => {
  it.each(['convert-to-animated-image', 'compress-image', 'watermark', 'convert-denoise'])(
    '%s is one the queue knows',
    (type) => {
      expect(requireTaskType(type)).toBe(type);
    },
  );

  // The metadata page's type, a misspelling, and an entry that has none yet: none goes over the bridge.
  it.each(['metadata', 'convert-to-gif', undefined, ''])('%s stops the submission', (type) => {
    expect(() => requireTaskType(type)).toThrow(`Unknown task type: ${String(type)}`);
  });
});
