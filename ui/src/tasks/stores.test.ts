import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useCompressorStore } from './compressorStore';
import { useConverterStore } from './converterStore';
import { defaultDenoiseFilter, useDenoiseStore } from './denoiseStore';
import { mediaTaskQueue } from './mediaTaskQueue';
import { resolveTaskTitle } from './titles';
import { useWatermarkStore } from './watermarkStore';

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

  it('leaves the entries unchanged when the submission fails', async () => {
    addTasks.mockRejectedValue(new Error('任务提交失败'));
    useDenoiseStore.getState().addTasksByPaths(['/a/x.wav']);
    await expect(useDenoiseStore.getState().pushTasksToQueue()).rejects.toThrow('任务提交失败');
    expect(useDenoiseStore.getState().tasks[0].status).toBe('idle');
  });
});

describe('noise reduction store', () => {
  it('takes audio and video files of the catalogue only', () => {
    useDenoiseStore.getState().addTasksByPaths(['/m/voice.m4a', '/m/clip.MKV', '/m/photo.png', '/m/photo.jpg']);
    const [voice, clip, ...rest] = useDenoiseStore.getState().tasks;
    expect(rest).toEqual([]);
    expect(voice).toMatchObject({
      status: 'idle',
      progress: 0,
      fileType: 'audio',
      taskType: 'convert-denoise',
      args: { task_id: voice.id, input_path: '/m/voice.m4a', input_file_type: 'audio', format: 'm4a', engine: 'ffmpeg', filter: defaultDenoiseFilter },
    });
    expect(clip).toMatchObject({ fileType: 'video', args: { input_file_type: 'video', format: 'mkv' } });
  });

  it('submits one request per entry with the defaults, the output path and the speed flags', async () => {
    useSettingsStore.setState({ outputPath: 'D:\\out' });
    useDenoiseStore.getState().addTasksByPaths(['/m/voice.m4a', '/m/clip.mkv']);
    const [voice, clip] = useDenoiseStore.getState().tasks;
    useDenoiseStore.getState().updateTaskById(clip.id, { outputTitle: 'interview-clean' });
    await useDenoiseStore.getState().pushTasksToQueue();
    const [requests, priority, route] = addTasks.mock.calls[0];
    expect([priority, route]).toEqual(['normal', 'denoise-media']);
    expect(requests).toEqual([
      {
        entryId: voice.id,
        type: 'convert-denoise',
        args: {
          engine: 'ffmpeg',
          filter: {
            remove_low: true, remove_high: true, fft_denoise: true, noise_gate: true,
            low_cutoff_hz: 120, high_cutoff_hz: 8000, fft_nr: 12, fft_nf: -25,
            gate_threshold: 0.015, gate_ratio: 2.5, gate_attack_ms: 20, gate_release_ms: 250,
          },
          task_id: expect.stringMatching(/^[0-9a-f-]{36}$/),
          input_path: '/m/voice.m4a',
          input_file_type: 'audio',
          format: 'm4a',
          output_path: 'D:\\out/voice.m4a',
          use_hardware_acceleration: false,
          use_ultra_fast_speed: true,
        },
      },
      expect.objectContaining({ entryId: clip.id, args: expect.objectContaining({ output_path: 'D:\\out/interview-clean.mkv' }) }),
    ]);
    expect(requests[0].args.task_id).not.toBe(voice.id);
    expect(useDenoiseStore.getState().tasks.map((t) => t.status)).toEqual(['queued', 'queued']);
  });

  it('writes next to the input when no folder is chosen', async () => {
    useDenoiseStore.getState().addTasksByPaths(['C:\\media\\a.wav']);
    await useDenoiseStore.getState().pushTasksToQueue();
    expect(addTasks.mock.calls[0][0][0].args.output_path).toBe('C:\\media/a.wav');
  });
});

describe('other stores', () => {
  it('the converter submits with its route and skips unsupported entries', async () => {
    useSettingsStore.setState({ outputPath: '/o' });
    useConverterStore.getState().addTasksByPaths(['/m/a.GIF', '/m/b.png', '/m/c.jpeg', '/m/d.heic']);
    const [gif, png, jpeg, ...rest] = useConverterStore.getState().tasks;
    expect([gif.taskType, gif.fileType, gif.activeCategory, png.taskType]).toEqual([
      'convert-to-animated-image', 'gif', 'image', 'convert-to-image',
    ]);
    // ".jpeg" is the catalogue's JPEG; HEIC stays outside the catalogue.
    expect([jpeg.taskType, jpeg.args.format, rest.length]).toEqual(['convert-to-image', 'jpg', 0]);
    useConverterStore.getState().updateTaskById(png.id, { status: 'unsupported' });
    await useConverterStore.getState().pushTasksToQueue();
    const [requests, , route] = addTasks.mock.calls[0];
    expect(route).toBe('converter');
    expect(requests.map((r) => r.args.output_path)).toEqual(['/o/a.gif', '/o/c.jpg']);
  });

  it('the compressor builds its entries by file type', () => {
    useCompressorStore.getState().addTasksByPaths(['/m/a.mp3', '/m/b.gif', '/m/c.mp4']);
    const [audio, gif, video] = useCompressorStore.getState().tasks;
    expect(audio.args).toMatchObject({ output_path: '/m/a.mp3', codec: 'libmp3lame', ratio: 50, format: 'mp3' });
    expect([gif.taskType, gif.fileType, gif.args.quality]).toEqual(['compress-image', 'gif', 50]);
    expect(video.args).toMatchObject({ ratio: 50, format: 'mp4' });
  });

  it('the watermark store takes every path, unknown extensions as video', () => {
    useWatermarkStore.getState().clearTasks();
    useWatermarkStore.getState().addTasksByPaths(['/m/a.png', '/m/b.xyz']);
    expect(useWatermarkStore.getState().queueTasks.map((t) => t.fileType)).toEqual(['image', 'video']);
  });
});
