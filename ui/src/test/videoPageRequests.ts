// The video jobs' table tests (tests/transcode/page_requests.json and the tables beside it)
// run the requests the page itself sends. Each table test builds its requests here with the
// page's own builders from the media details our probe gives for its fixtures, and checks the
// table still holds exactly those. RECORD_PAGE_REQUESTS=1 writes the requests the page makes
// now into the table instead (its names, jobs and fixtures stay as they are).
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { buildCompressorEntry } from '../compressor/builders';
import { buildConverterEntryUpdate } from '../converter/builder';
import { buildDenoiseEntryUpdate, createDenoiseTaskByPath } from '../denoise/denoiseStore';
import { createCompressorTaskByPath, createConverterTaskByPath } from '../intake/entries';
import { useSettingsStore } from '../stores/useSettingsStore';
import type { TaskItem } from '../tasks/types';
import { watermarkRecord, watermarkRequests } from '../watermark/records';
import { defaultWatermarkConfig, useWatermarkStore } from '../watermark/watermarkStore';
import { mediaDetails, streamInfo } from './records';

interface TableCase {
  name: string;
  job: string;
  fixture: string;
  request: Record<string, unknown>;
}

export const video = (
  index: number,
  codec: string,
  width: number,
  height: number,
  rate: string,
  bitRate: number | null,
): MediaStreamInfo =>
  streamInfo({ index, codec_type: 'video', codec_name: codec, width, height, frame_rate: rate, bit_rate: bitRate });
export const audio = (
  index: number,
  codec: string,
  bitRate: number | null,
  channels = 1,
  sampleRate = 44100,
): MediaStreamInfo =>
  streamInfo({ index, codec_type: 'audio', codec_name: codec, sample_rate: sampleRate, channels, bit_rate: bitRate });

export function detailsOf(
  path: string,
  streams: MediaStreamInfo[],
  size: number,
  duration: number,
): NormalizedMediaDetails {
  return mediaDetails(path, streams, { size, duration, stream_tags: streams.map(() => ({})) });
}

// The page's builders on the named fixture's details.
export function pageBuilders(fixtures: Record<string, NormalizedMediaDetails>) {
  function converted(
    fixture: string,
    format: string,
    category: 'video' | 'image',
    extra: Record<string, unknown> = {},
  ) {
    const details = fixtures[fixture];
    const base = createConverterTaskByPath(details.path, { taskType: 'convert-to-video', args: {} })!;
    const entry: TaskItem = { ...base, activeCategory: category, args: { ...base.args, format, ...extra } };
    return buildConverterEntryUpdate(entry, details).args!;
  }

  // The compressor's default ratio for a video is 20.
  function compressed(fixture: string, ratio = 20) {
    const details = fixtures[fixture];
    const entry = createCompressorTaskByPath(details.path, { args: { ratio, quality: 20 } })!;
    return buildCompressorEntry(entry, details).args!;
  }

  function denoised(fixture: string) {
    const details = fixtures[fixture];
    const entry = createDenoiseTaskByPath(details.path, { args: { engine: 'ffmpeg' } } as never)!;
    return { ...entry.args, ...buildDenoiseEntryUpdate(entry, details).args };
  }

  function watermarked(fixture: string, config = defaultWatermarkConfig) {
    const details = fixtures[fixture];
    useWatermarkStore.getState().clearTasks();
    useWatermarkStore.getState().addTasksByPaths([details.path]);
    const [request] = watermarkRequests(useWatermarkStore.getState().queueTasks, watermarkRecord(config));
    return request.args;
  }

  return { converted, compressed, denoised, watermarked };
}

// Paths and the entry's random id are the test's own.
const comparable = (args: object) => ({ ...args, task_id: 't', input_path: '{input}', output_path: undefined });

// `file` is the table's name in tests/transcode.
export function describeVideoTable(title: string, file: string, built: Record<string, () => object>) {
  const path = resolve(__dirname, '../../../tests/transcode', file);
  const table = JSON.parse(readFileSync(path, 'utf8')) as TableCase[];
  const record = process.env.RECORD_PAGE_REQUESTS === '1';

  describe(title, () => {
    beforeEach(() => useSettingsStore.setState({ outputPath: '/out' }));

    it('lists every built case', () => {
      expect(table.map((c) => c.name).sort()).toEqual(Object.keys(built).sort());
    });

    it.each(table.map((c) => [c.name, c] as const))('%s', (name, c) => {
      const request = JSON.parse(JSON.stringify(comparable(built[name]())));
      if (record) c.request = request;
      else expect(request).toEqual(c.request);
    });

    if (record) it('writes the table', () => writeFileSync(path, `${JSON.stringify(table, null, 2)}\n`));
  });
}
