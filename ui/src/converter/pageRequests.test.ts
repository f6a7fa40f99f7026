// The audio conversions and noise reductions the job tests run
// (tests/transcode/page_audio_requests.json) are the ones the converter and noise reduction
// pages submit: each is built here from the source's streams with the page's own builders,
// format choice and stores, and must equal the recorded request.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { FORMAT_CATALOG } from '../catalog';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { mediaDetails, streamInfo } from '../test/records';
import { buildDenoiseEntryUpdate, useDenoiseStore } from '../denoise/denoiseStore';
import { buildConverterEntryUpdate, entrySelectorPatch, formatChoice } from './builder';
import { useConverterStore } from './converterStore';

interface RecordedSource {
  name: string;
  streams: Partial<MediaStreamInfo>[];
}
interface RecordedCase {
  page: 'converter' | 'denoise';
  source: string;
  format: string;
  request: { type: string; args: Record<string, unknown> };
}
const recorded: { sources: RecordedSource[]; cases: RecordedCase[] } = JSON.parse(
  // The page's tests run from ui/.
  readFileSync(join(process.cwd(), '../tests/transcode/page_audio_requests.json'), 'utf8'),
);

const MEDIA = '/media';
const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

function detailsOf(source: RecordedSource): NormalizedMediaDetails {
  return mediaDetails(
    `${MEDIA}/${source.name}`,
    source.streams.map((s) => streamInfo(s)),
  );
}

/** Converter: drop the file, let the probe fill the entry, pick the format in its selector, convert. */
async function converted(source: RecordedSource, format: string) {
  const store = useConverterStore.getState();
  store.addTasksByPaths([`${MEDIA}/${source.name}`]);
  const entry = () => useConverterStore.getState().tasks[0];
  store.updateTaskById(entry().id, buildConverterEntryUpdate(entry(), detailsOf(source)));
  const choice = formatChoice(
    FORMAT_CATALOG.find((e) => e.id === format)!,
    entry(),
  );
  store.updateTaskById(entry().id, entrySelectorPatch(entry(), choice));
  await useConverterStore.getState().pushTasksToQueue();
  return lastRequest();
}

/** Noise reduction: drop the file, let the probe fill the entry, start with the default stages. */
async function denoised(source: RecordedSource) {
  const store = useDenoiseStore.getState();
  store.addTasksByPaths([`${MEDIA}/${source.name}`]);
  const entry = () => useDenoiseStore.getState().tasks[0];
  store.updateTaskById(entry().id, buildDenoiseEntryUpdate(entry(), detailsOf(source)));
  await useDenoiseStore.getState().pushTasksToQueue();
  return lastRequest();
}

function lastRequest() {
  const [requests] = addTasks.mock.calls.at(-1)!;
  expect(requests).toHaveLength(1);
  const { type, args } = requests[0];
  return { type, args: { ...args, task_id: 't' } };
}

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: false });
  useConverterStore.getState().clearTasks();
  useDenoiseStore.getState().clearTasks();
});

describe('the requests the job tests run', () => {
  it.each(recorded.cases.map((c) => [`${c.page}: ${c.source} to ${c.format}`, c] as const))(
    '%s',
    async (_, recordedCase) => {
      const source = recorded.sources.find((s) => s.name === recordedCase.source)!;
      const request =
        recordedCase.page === 'denoise' ? await denoised(source) : await converted(source, recordedCase.format);
      expect(request).toEqual(recordedCase.request);
    },
  );
});
