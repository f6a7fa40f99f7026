import { describe, expect, it } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { buildDenoiseEntryUpdate, changedFilter, defaultDenoiseFilter } from './denoiseStore';
import type { TaskItem } from '../tasks/types';
import { sourceFacts } from './DenoiseTaskRow';

const details = (path: string, extension: string, streams: Partial<MediaStreamInfo>[]) =>
  ({ path, extension, title: 'clip', streams }) as NormalizedMediaDetails;
const entry = (fileType: 'audio' | 'video', args: Record<string, unknown> = {}): TaskItem => ({
  id: 'e1',
  status: 'idle',
  progress: 0,
  fileType,
  args: { task_id: 'e1', input_path: '/m/clip.mkv', ...args },
});

describe('noise reduction rows', () => {
  it.each([
    [
      'a video with audio',
      'video',
      [
        { codec_type: 'video', codec_name: 'h264', width: 640, height: 360 },
        { codec_type: 'audio', bit_rate: 191600 },
      ],
      ['mkv', 'h264', '640x360', '192kbps'],
    ],
    [
      'a video without audio',
      'video',
      [{ codec_type: 'video', codec_name: 'h264', width: 640 }],
      ['mkv', 'h264', '640x-', 'auto'],
    ],
    [
      'an audio file',
      'audio',
      [{ codec_type: 'audio', codec_name: 'flac', bit_rate: 0 }],
      ['mkv', 'flac', 'auto', '-'],
    ],
  ] as const)('source facts of %s', (_, kind, streams, facts) => {
    const task = {
      ...entry(kind),
      mediaDetails: details('/m/clip.mkv', 'mkv', streams as unknown as Partial<MediaStreamInfo>[]),
    };
    expect(sourceFacts(task)).toEqual(facts);
  });

  it('a probe fixes the kind, keeps the chosen format and names the output after the file', () => {
    const update = buildDenoiseEntryUpdate(
      entry('audio', { format: 'mkv', filter: defaultDenoiseFilter }),
      details('/m/clip.mkv', 'MKV', []),
    );
    expect(update).toMatchObject({
      fileType: 'video',
      taskType: 'convert-denoise',
      outputTitle: 'clip',
      args: {
        task_id: 'e1',
        input_path: '/m/clip.mkv',
        input_file_type: 'video',
        format: 'mkv',
        filter: defaultDenoiseFilter,
      },
    });
    const odd = buildDenoiseEntryUpdate(entry('audio', { input_path: '/m/a.xyz' }), details('/m/a.xyz', 'xyz', []));
    expect(odd.args).toMatchObject({ input_file_type: 'audio', format: 'xyz' });
  });

  it('an emptied field removes its key, a switch turned off stays as false', () => {
    const filter = changedFilter(defaultDenoiseFilter, { low_cutoff_hz: undefined, noise_gate: false, fft_nr: 10 });
    expect(filter).not.toHaveProperty('low_cutoff_hz');
    expect(filter).toMatchObject({ noise_gate: false, fft_nr: 10, high_cutoff_hz: 8000 });
  });
});
