import { toast } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useCompressorStore } from '../compressor/compressorStore';
import { useConverterStore } from '../converter/converterStore';
import { useDenoiseStore } from '../denoise/denoiseStore';
import { mediaTaskQueue } from './mediaTaskQueue';
import { resolveTaskTitle } from './titles';
import { useWatermarkStore } from '../watermark/watermarkStore';

const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: true });
  for (const store of [useDenoiseStore, useConverterStore, useCompressorStore]) store.getState().clearTasks();
});

describe('resolveTaskTitle', () => {
  it.each([
    [{ title: '  my clip ', input_path: '/a/b.mp4' }, 'my clip'],
    [{ title: '   ', input_path: '/a/clip.final.mp4' }, 'clip.final'],
    [{ input_path: 'C:\\Users\\u\\voice.m4a' }, 'voice'],
    [{ input_path: '/a/noext' }, 'noext'],
    [{ input_path: '/a/' }, 'untitled-12345678'],
  ])('%j gives %s', (args, title) => {
    expect(resolveTaskTitle({ id: '1234567890ab', args: { task_id: 'x', ...args } })).toBe(title);
  });
});

describe('task store actions', () => {
  it('keeps the index exact when an entry is removed', () => {
    const s = useDenoiseStore.getState();
    s.addTasksByPaths(['/a/1.wav', '', '/a/2.wav', '/a/3.wav', '/a/photo.png']);
    const [first, second, third] = useDenoiseStore.getState().tasks;
    s.removeTask(first.id);
    s.removeTask('unknown');
    const { tasks, taskIndexById } = useDenoiseStore.getState();
    expect(tasks.map((t) => t.id)).toEqual([second.id, third.id]);
    expect(taskIndexById).toEqual({ [second.id]: 0, [third.id]: 1 });
  });

  it('a path no text names gives no entry and is named to the user', () => {
    const warn = vi.spyOn(toast, 'warning').mockImplementation(() => 0);
    useDenoiseStore.getState().addTasksByPaths(['file:///a/caf%E9.wav', '/a/x.wav']);
    expect(useDenoiseStore.getState().tasks.map((t) => t.args.input_path)).toEqual(['/a/x.wav']);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('adding the same path twice gives two entries', () => {
    useDenoiseStore.getState().addTasksByPaths(['/a/x.wav', '/a/x.wav']);
    const [a, b] = useDenoiseStore.getState().tasks;
    expect(a.id).not.toBe(b.id);
  });

  it('merges args one level down and replaces the audio tracks only when given', () => {
    const s = useConverterStore.getState();
    s.addTasksByPaths(['/a/x.mp4']);
    const id = useConverterStore.getState().tasks[0].id;
    s.updateTaskById(id, { args: { audio_tracks: [{ codec: 'aac' }], crf: 28 } });
    s.updateTaskById(id, { outputTitle: 'out', args: { crf: 20 } });
    expect(useConverterStore.getState().tasks[0]).toMatchObject({
      outputTitle: 'out',
      args: { input_path: '/a/x.mp4', format: 'mp4', crf: 20, audio_tracks: [{ codec: 'aac' }] },
    });
    s.updateTaskById(id, { args: { audio_tracks: null } });
    expect(useConverterStore.getState().tasks[0].args.audio_tracks).toBeNull();
    s.updateGlobalConfig({ args: { format: 'mkv' } });
    s.updateGlobalConfig({ args: { video_encoder: 'h264' } });
    expect(useConverterStore.getState().globalConfig).toEqual({
      taskType: 'convert-to-video',
      args: { format: 'mkv', video_encoder: 'h264' },
    });
  });

  it.each([
    ['converter', useConverterStore, '/a/x.mp4'],
    ['compressor', useCompressorStore, '/a/x.mp4'],
    ['noise reduction', useDenoiseStore, '/a/x.wav'],
  ] as const)(
    "the %s's start of the whole list leaves finished entries alone; their own start runs them again",
    async (_, store, path) => {
      store.getState().addTasksByPaths([path, path]);
      const [done, open] = store.getState().tasks;
      store.getState().updateTaskById(done.id, { status: 'finished', progress: 100 });
      await store.getState().pushTasksToQueue();
      expect(addTasks.mock.calls[0][0].map((r) => r.entryId ?? r.args.task_id)).toEqual([open.id]);
      store.getState().updateTaskById(open.id, { status: 'finished' });
      await store.getState().pushTasksToQueue();
      expect(addTasks).toHaveBeenCalledTimes(1);
      await store.getState().pushTasksToQueue([store.getState().tasks[0]]);
      expect(addTasks).toHaveBeenCalledTimes(2);
    },
  );

  it('leaves the entries unchanged when the submission fails', async () => {
    addTasks.mockRejectedValue(new Error('任务提交失败'));
    useDenoiseStore.getState().addTasksByPaths(['/a/x.wav']);
    await expect(useDenoiseStore.getState().pushTasksToQueue()).rejects.toThrow('任务提交失败');
    expect(useDenoiseStore.getState().tasks[0].status).toBe('idle');
  });
});

describe('the watermark store', () => {
  it('takes every path, unknown extensions as video', () => {
    useWatermarkStore.getState().clearTasks();
    useWatermarkStore.getState().addTasksByPaths(['/m/a.png', '/m/b.xyz']);
    expect(useWatermarkStore.getState().queueTasks.map((t) => t.fileType)).toEqual(['image', 'video']);
  });
});
