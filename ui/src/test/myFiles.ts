// A finished video conversion as My Files lists it: the n-th file, newer as n is smaller.
import type { MyFileItem } from '../bridge/types';

export const myFile = (n: number): MyFileItem =>
  ({
    id: `f${n}`,
    task_type: 'convert-to-video',
    media_type: 'video',
    status: 'finished',
    input_path: `/in/f${n}.mp4`,
    output_path: `/out/f${n}.mp4`,
    output_size: 1000,
    output_duration: '00:00:02',
    title: `f${n}`,
    thumbnail: null,
    created_at: 1_700_000_000_000 - n,
    finished_at: 1_700_000_000_000 - n,
    error_message: null,
  }) as MyFileItem;
