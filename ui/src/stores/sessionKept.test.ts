// A page loaded again in the same window session (after its process ended) finds the tools'
// lists, their page-wide settings and a half-filled metadata form as they were, and goes on
// following the tasks the last page submitted.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../bridge/CommandBridge';
import type { MediaTaskEvent } from '../bridge/types';
import { FakeShell, flush } from '../test/fakeShell';
import { SESSION_KEYS } from './sessionKept';

// What a reload does to the page's modules: each store is made again and reads what was kept
// (the copies still due are written first, as the page does when it goes away).
let keptModule: typeof import('./sessionKept') | undefined;
async function reloadedModules() {
  keptModule?.writeKeptCopies();
  vi.resetModules();
  keptModule = await import('./sessionKept');
  return {
    converter: (await import('../converter/converterStore')).useConverterStore,
    compressor: (await import('../compressor/compressorStore')).useCompressorStore,
    denoise: (await import('../denoise/denoiseStore')).useDenoiseStore,
    watermark: (await import('../watermark/watermarkStore')).useWatermarkStore,
    metadata: (await import('../metadata/store')).useMetadataEditorStore,
    queue: await import('../tasks/mediaTaskQueue'),
  };
}

beforeEach(() => {
  // Nothing of the last test's page is still to be written.
  keptModule?.writeKeptCopies();
  window.sessionStorage.clear();
  window.localStorage.clear();
});

describe('the stores kept for the session', { timeout: 30_000 }, () => {
  it('give the lists, their settings and the metadata form back after a reload', async () => {
    const first = await reloadedModules();
    first.converter.getState().addTasksByPaths(['/in/clip.mp4', '/in/song.wav', '/in/photo.png']);
    first.converter.getState().updateGlobalConfig({ args: { format: 'mkv' } });
    const [, second] = first.converter.getState().tasks;
    first.converter
      .getState()
      .updateTaskById(second.id, { args: { format: 'flac' }, status: 'finished', progress: 100 });
    first.converter.getState().removeTask(first.converter.getState().tasks[0].id);
    first.compressor.getState().addTasksByPaths(['/in/film.mp4']);
    first.denoise.getState().addTasksByPaths(['/in/noisy.wav', '/in/talk.mp4']);
    first.watermark.getState().addTasksByPaths(['/in/poster.png']);
    first.watermark.getState().updateConfig({ text: 'Mine', opacity: 80 });
    first.metadata.setState({
      fileInfo: { path: '/in/song.mp3', name: 'song.mp3', format: 'mp3' } as never,
      metadata: { title: 'Half typed', artist: '' },
      streamTags: [{ language: 'eng' }],
    });
    first.metadata.getState().setTag('artist', 'Someone');
    const before = {
      converter: first.converter.getState().tasks,
      compressor: first.compressor.getState().tasks,
      denoise: first.denoise.getState().tasks,
      watermark: first.watermark.getState().queueTasks,
    };

    const again = await reloadedModules();
    expect(again.converter).not.toBe(first.converter);
    expect(again.converter.getState().tasks).toEqual(before.converter);
    expect(again.converter.getState().globalConfig.args.format).toBe('mkv');
    // The index is worked out again: actions by id work on the restored list.
    const kept = again.converter.getState().tasks;
    expect(again.converter.getState().taskIndexById).toEqual({ [kept[0].id]: 0, [kept[1].id]: 1 });
    expect(kept[0].args.format).toBe('flac');
    expect(kept[0].status).toBe('finished');
    again.converter.getState().updateTaskById(kept[1].id, { progress: 40 });
    expect(again.converter.getState().tasks[1].progress).toBe(40);
    expect(again.compressor.getState().tasks).toEqual(before.compressor);
    expect(again.compressor.getState().globalConfig.args).toEqual({ ratio: 50, quality: 50 });
    expect(again.denoise.getState().tasks).toEqual(before.denoise);
    expect(again.watermark.getState().queueTasks).toEqual(before.watermark);
    expect(again.watermark.getState().config).toMatchObject({ text: 'Mine', opacity: 80, position: 'c' });
    expect(again.metadata.getState().fileInfo?.path).toBe('/in/song.mp3');
    expect(again.metadata.getState().metadata).toEqual({ title: 'Half typed', artist: 'Someone' });
    expect(again.metadata.getState().streamTags).toEqual([{ language: 'eng' }]);
    // Actions are the new page's, not kept ones.
    expect(typeof again.metadata.getState().setTag).toBe('function');
    expect(again.metadata.getState().loading).toBe(false);
  });

  it('start empty in a new session, and with storage that is not JSON or blocked', async () => {
    window.sessionStorage.setItem(SESSION_KEYS.converter, '{not json');
    const fresh = await reloadedModules();
    expect(fresh.converter.getState().tasks).toEqual([]);
    expect(fresh.watermark.getState().queueTasks).toEqual([]);
    expect(fresh.metadata.getState().fileInfo).toBeNull();

    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    fresh.converter.getState().addTasksByPaths(['/in/clip.mp4']);
    expect(fresh.converter.getState().tasks).toHaveLength(1);
    setItem.mockRestore();
  });
});

describe('the task queue kept for the session', { timeout: 30_000 }, () => {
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

  it('follows the tasks of the page before the reload to their entries', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const shell = new FakeShell();
    shell.handle('media_task_submit', () => null);
    const first = await reloadedModules();
    const { MediaTaskQueue } = first.queue;
    MediaTaskQueue.setInstance(
      new MediaTaskQueue({ bridge: new CommandBridge(shell), track: vi.fn(), showError: vi.fn(), keeper: keeperOf() }),
    );
    first.denoise.getState().addTasksByPaths(['/in/noisy.wav', '/in/other.wav']);
    await first.denoise.getState().pushTasksToQueue();
    const [submitted] = shell.callsOf('media_task_submit') as unknown as {
      args: { tasks: { args: { task_id: string } }[] };
    }[];
    const taskIds = submitted.args.tasks.map((t) => t.args.task_id);
    expect(first.denoise.getState().tasks.map((t) => t.status)).toEqual(['queued', 'queued']);

    // The page's process ends; the window loads the page again in the same session.
    const again = await reloadedModules();
    const reloadedShell = new FakeShell();
    const queue = new again.queue.MediaTaskQueue({
      bridge: new CommandBridge(reloadedShell),
      track: vi.fn(),
      showError: vi.fn(),
      keeper: keeperOf(),
    });
    again.queue.MediaTaskQueue.setInstance(queue);
    const { connectTaskStores } = await import('../app/taskStores');
    connectTaskStores(queue);
    await flush();
    expect([...queue.pendingTaskIds].sort()).toEqual([...taskIds].sort());
    expect(queue.isSubscribed).toBe(true);

    const entries = again.denoise.getState().tasks;
    reloadedShell.emit('media_task_event', event(taskIds[0], { event_type: 'progress', progress: 30 }));
    reloadedShell.emit('media_task_event', event(taskIds[1], { event_type: 'complete', progress: 100 }));
    await flush();
    await vi.waitFor(() =>
      expect(again.denoise.getState().tasks.map((t) => t.status)).toEqual(['processing', 'finished']),
    );
    expect(again.denoise.getState().tasks[0].id).toBe(entries[0].id);
    expect(again.denoise.getState().tasks[0].progress).toBe(30);
    // A cancel after the reload stops the entry's task, not a made-up id.
    reloadedShell.handle('media_task_cancel_task', () => null);
    await queue.cancelTaskById(entries[0].id);
    expect(reloadedShell.callsOf('media_task_cancel_task')[0].args).toEqual({ id: taskIds[0] });
  });

  it('asks the history how the tasks ended while the page was gone, once subscribed; a waiting task stays queued', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const shell = new FakeShell();
    shell.handle('media_task_submit', () => null);
    const first = await reloadedModules();
    const { MediaTaskQueue } = first.queue;
    MediaTaskQueue.setInstance(
      new MediaTaskQueue({ bridge: new CommandBridge(shell), track: vi.fn(), showError: vi.fn(), keeper: keeperOf() }),
    );
    first.denoise.getState().addTasksByPaths(['/in/done.wav', '/in/broken.wav', '/in/stopped.wav', '/in/waiting.wav']);
    await first.denoise.getState().pushTasksToQueue();
    const [submitted] = shell.callsOf('media_task_submit') as unknown as {
      args: { tasks: { args: { task_id: string; input_path: string } }[] };
    }[];
    const idOf = (path: string) => submitted.args.tasks.find((t) => t.args.input_path === path)!.args.task_id;
    await flush();

    const again = await reloadedModules();
    const reloadedShell = new FakeShell();
    const asked: { keyword: unknown; subscribed: boolean }[] = [];
    // As the history answers: rows of other runs of the same file beside the task's own.
    const rows: Record<string, Record<string, unknown>[]> = {
      '/in/done.wav': [
        historyRow('an-earlier-run', '/in/done.wav', 'error'),
        historyRow(idOf('/in/done.wav'), '/in/done.wav', 'finished'),
      ],
      '/in/broken.wav': [historyRow(idOf('/in/broken.wav'), '/in/broken.wav', 'error', 'Decoder failed')],
      '/in/stopped.wav': [historyRow(idOf('/in/stopped.wav'), '/in/stopped.wav', 'cancelled')],
      '/in/waiting.wav': [historyRow('an-earlier-run-2', '/in/waiting.wav', 'finished')],
    };
    reloadedShell.handle('get_task_history', (args) => {
      asked.push({ keyword: args?.keyword, subscribed: reloadedShell.listenCalls > 0 });
      return rows[String(args?.keyword)] ?? [];
    });
    // As at the page's start-up: the stores receive the events from the queue's first moment.
    const { connectTaskStores } = await import('../app/taskStores');
    const queue = new again.queue.MediaTaskQueue({
      bridge: new CommandBridge(reloadedShell),
      track: vi.fn(),
      showError: vi.fn(),
      keeper: keeperOf(),
    });
    again.queue.MediaTaskQueue.setInstance(queue);
    connectTaskStores(queue);

    const statusOf = (path: string) => again.denoise.getState().tasks.find((t) => t.args.input_path === path)!;
    await vi.waitFor(() => expect(statusOf('/in/done.wav').status).toBe('finished'));
    await vi.waitFor(() => expect(statusOf('/in/stopped.wav').status).toBe('idle'));
    expect(statusOf('/in/broken.wav')).toMatchObject({ status: 'error', errorMessage: 'Decoder failed' });
    expect(statusOf('/in/waiting.wav').status).toBe('queued');
    expect(asked.map((a) => a.keyword).sort()).toEqual([
      '/in/broken.wav',
      '/in/done.wav',
      '/in/stopped.wav',
      '/in/waiting.wav',
    ]);
    expect(asked.every((a) => a.subscribed)).toBe(true);
    // The waiting task is still followed: its events end it later.
    expect([...queue.pendingTaskIds]).toEqual([idOf('/in/waiting.wav')]);
    reloadedShell.emit('media_task_event', event(idOf('/in/waiting.wav'), { event_type: 'complete', progress: 100 }));
    await vi.waitFor(() => expect(statusOf('/in/waiting.wav').status).toBe('finished'));
  });
});

/** A task history row as the native side answers it. */
function historyRow(id: string, input_path: string, status: string, error_message: string | null = null) {
  return {
    id,
    task_type: 'convert-denoise',
    media_type: 'audio',
    status,
    input_path,
    output_path: '/out/x.wav',
    output_size: 10,
    output_duration: null,
    title: null,
    thumbnail: null,
    created_at: 1,
    finished_at: 2,
    error_message,
  };
}

// The page's own keeper, in session storage: written with the kept copies of this page's modules.
function keeperOf() {
  const kept = keptModule!;
  return {
    load: () => JSON.parse(window.sessionStorage.getItem(SESSION_KEYS.taskQueue) ?? 'null') ?? undefined,
    save: (value: unknown) => kept.writeSessionValueSoon(SESSION_KEYS.taskQueue, value),
  };
}

describe('a value kept outside a store', { timeout: 30_000 }, () => {
  it('is written once, a moment after a burst of changes, and at once when the page goes away', async () => {
    await reloadedModules();
    const kept = keptModule!;
    const written = () => JSON.parse(window.sessionStorage.getItem(SESSION_KEYS.taskQueue) ?? 'null');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    try {
      // 100 tasks ending one by one, each changing the queue's registrations.
      for (let n = 1; n <= 100; n++) kept.writeSessionValueSoon(SESSION_KEYS.taskQueue, { pending: [String(n)] });
      expect(setItem).not.toHaveBeenCalled();
      await vi.waitFor(() => expect(setItem).toHaveBeenCalledTimes(1));
      expect(written()).toEqual({ pending: ['100'] });

      kept.writeSessionValueSoon(SESSION_KEYS.taskQueue, { pending: [] });
      window.dispatchEvent(new Event('pagehide'));
      expect(written()).toEqual({ pending: [] });
    } finally {
      setItem.mockRestore();
    }
  });
});

describe('the summary of what the session kept', { timeout: 30_000 }, () => {
  it('is nothing on a first load and counts the kept lists after changes', async () => {
    const { keptSessionSummary } = await import('./sessionKept');
    expect(keptSessionSummary()).toBeUndefined();
    const stores = await reloadedModules();
    stores.converter.getState().addTasksByPaths(['/in/a.mp4', '/in/b.mp3']);
    stores.watermark.getState().addTasksByPaths(['/in/c.png']);
    stores.metadata.setState({ fileInfo: { path: '/in/d.mp3' } as never });
    // The kept copies are written a moment later, or when the page goes away.
    keptModule!.writeKeptCopies();
    expect(keptSessionSummary()).toEqual({
      converter: 2,
      compressor: 0,
      denoise: 0,
      watermark: 1,
      metadataForm: 1,
      runningTasks: 0,
    });
  });
});
