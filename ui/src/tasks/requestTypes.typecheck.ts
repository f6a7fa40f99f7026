// Checked by the type check only (never run): each line marked @ts-expect-error must stay an
// error, so a request a page builds cannot carry a key or a value its task type's record does
// not have, nor name a task type the queue does not know; and a tool page's entry cannot hold
// a key that only another page's task types have.
import { taskRequest } from '../bridge/types';
import { mediaTaskQueue, type QueuedTaskRequest } from './mediaTaskQueue';
import type { PageTaskType, TaskArgs } from './types';

const ids = { task_id: 't', input_path: '/in/a.wav', output_path: '/out/a.wav' };

export const accepted: QueuedTaskRequest[] = [
  { entryId: 'e', ...taskRequest('convert-denoise', { ...ids, engine: 'rnnoise' }) },
  { type: 'compress-audio', args: { ...ids, volume_gain: 2 } },
];

export function refused(): QueuedTaskRequest[] {
  return [
    // @ts-expect-error: a key of another task type's record (the video conversion's)
    taskRequest('convert-denoise', { ...ids, crf: 23 }),
    // @ts-expect-error: a key of no record
    taskRequest('compress-audio', { ...ids, volume: 2 }),
    // @ts-expect-error: a value of the wrong type
    taskRequest('compress-audio', { ...ids, volume_gain: '2' }),
    // @ts-expect-error: a task type the queue does not know
    taskRequest('convert-to-gif', ids),
    // @ts-expect-error: the same, handed to the queue as it stands
    { type: 'convert-denoise', args: { ...ids, crf: 23 } },
    // @ts-expect-error: the compression's output path is required
    { type: 'compress-audio', args: { task_id: 't', input_path: '/in/a.wav' } },
  ];
}

export const submit = () => mediaTaskQueue.addTasks(refused());

type ConverterArgs = TaskArgs<PageTaskType<'converter'>>;
type CompressorArgs = TaskArgs<PageTaskType<'compressor'>>;
const entry = { task_id: 't', input_path: '/in/a.mp4' };

export const acceptedEntries: [ConverterArgs, CompressorArgs] = [
  { ...entry, crf: 23, format: 'mkv', title: 'a' },
  { ...entry, compression_ratio: 40, quality: 50, ratio: 50 },
];

export const refusedEntries: [ConverterArgs, ConverterArgs, CompressorArgs, CompressorArgs] = [
  // @ts-expect-error: a compression's key in a converter entry
  { ...entry, compression_ratio: 40 },
  // @ts-expect-error: the noise reduction's key in a converter entry
  { ...entry, engine: 'rnnoise' },
  // @ts-expect-error: a conversion's key in a compressor entry
  { ...entry, crf: 23 },
  // @ts-expect-error: a value of the wrong type
  { ...entry, quality: '50' },
];
