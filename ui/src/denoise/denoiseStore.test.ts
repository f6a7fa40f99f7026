import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { streamInfo } from '../test/records';
import { buildDenoiseEntryUpdate, defaultDenoiseFilter, useDenoiseStore } from './denoiseStore';

const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: true });
  useDenoiseStore.getState().clearTasks();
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
      args: {
        task_id: voice.id,
        input_path: '/m/voice.m4a',
        input_file_type: 'audio',
        format: 'm4a',
        engine: 'ffmpeg',
        filter: defaultDenoiseFilter,
      },
    });
    expect(clip).toMatchObject({ fileType: 'video', args: { input_file_type: 'video', format: 'mkv' } });
  });

  it('takes a file by what its probe found: a Theora ".ogg" keeps its picture', () => {
    useDenoiseStore.getState().addTasksByPaths(['/m/film.ogg', '/m/song.ogg']);
    const [film, song] = useDenoiseStore.getState().tasks;
    const probe = (path: string, types: string[]) => ({
      path,
      extension: 'ogg',
      format: 'ogg',
      format_names: 'ogg',
      format_long_name: null,
      duration: 2,
      size: 1000,
      tags: {},
      streams: types.map((codec_type, index) =>
        streamInfo({ index, codec_type, codec_name: codec_type === 'video' ? 'theora' : 'vorbis' }),
      ),
      stream_tags: types.map(() => ({})),
      title: 'x',
      resolution: '',
    });
    expect(buildDenoiseEntryUpdate(film, probe('/m/film.ogg', ['video', 'audio']))).toMatchObject({
      fileType: 'video',
      args: { input_file_type: 'video', format: 'ogg' },
    });
    expect(buildDenoiseEntryUpdate(song, probe('/m/song.ogg', ['audio']))).toMatchObject({
      fileType: 'audio',
      args: { input_file_type: 'audio', format: 'ogg' },
    });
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
            remove_low: true,
            remove_high: true,
            fft_denoise: true,
            noise_gate: true,
            low_cutoff_hz: 120,
            high_cutoff_hz: 8000,
            fft_nr: 12,
            fft_nf: -25,
            gate_threshold: 0.015,
            gate_ratio: 2.5,
            gate_attack_ms: 20,
            gate_release_ms: 250,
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
      expect.objectContaining({
        entryId: clip.id,
        args: expect.objectContaining({ output_path: 'D:\\out/interview-clean.mkv' }),
      }),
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
