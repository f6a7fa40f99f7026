// The compressions and picture conversions the job tests run
// (tests/transcode/page_compress_audio_requests.json, tests/imaging/page_picture_requests.json)
// are the ones the compressor and converter pages submit: each is built here from the source's
// streams with the page's own builders and stores (the footer slider and the settings dialog's
// fields where a case names them) and must equal the recorded request. RECORD_PAGE_REQUESTS=1
// writes the requests the page makes now into the files instead.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { FORMAT_CATALOG } from '../catalog';
import { buildConverterEntryUpdate, entrySelectorPatch, formatChoice } from '../converter/builder';
import { useConverterStore } from '../converter/converterStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import type { TaskItem } from '../tasks/types';
import { mediaDetails, streamInfo } from '../test/records';
import { buildCompressorEntry, replanAtRatio } from './builders';
import { useCompressorStore } from './compressorStore';

interface RecordedSource {
  name: string;
  streams: Partial<MediaStreamInfo>[];
}
interface RecordedRequest {
  type: string;
  args: Record<string, unknown>;
}
interface RecordedCase {
  page?: 'compressor' | 'converter';
  source: string;
  format?: string;
  footer?: number;
  settings?: Record<string, unknown>;
  request?: RecordedRequest;
}
interface Recorded {
  sources: RecordedSource[];
  cases: RecordedCase[];
}

// The page's tests run from ui/.
const FILES = ['../tests/transcode/page_compress_audio_requests.json', '../tests/imaging/page_picture_requests.json'];
const RECORD = process.env.RECORD_PAGE_REQUESTS === '1';
const MEDIA = '/media';
const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

function detailsOf(source: RecordedSource): NormalizedMediaDetails {
  return mediaDetails(
    `${MEDIA}/${source.name}`,
    source.streams.map((s) => streamInfo(s)),
  );
}

function lastRequest(): RecordedRequest {
  const [requests] = addTasks.mock.calls.at(-1)!;
  expect(requests).toHaveLength(1);
  const { type, args } = requests[0];
  return { type, args: { ...args, task_id: 't' } };
}

/** Compressor: drop the file, let the probe fill the entry, move the footer slider or change the dialog's fields, start. */
async function compressed(source: RecordedSource, recordedCase: RecordedCase) {
  const store = useCompressorStore.getState();
  store.addTasksByPaths([`${MEDIA}/${source.name}`]);
  const entry = (): TaskItem => useCompressorStore.getState().tasks[0];
  const details = detailsOf(source);
  store.updateTaskById(entry().id, buildCompressorEntry(entry(), details));
  if (recordedCase.footer !== undefined) store.updateTaskById(entry().id, replanAtRatio(entry(), recordedCase.footer));
  // The dialog's silence and gain fields change the entry without replanning it.
  if (recordedCase.settings) store.updateTaskById(entry().id, { args: recordedCase.settings });
  await useCompressorStore.getState().pushTasksToQueue();
  return lastRequest();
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

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: false });
  useCompressorStore.getState().clearTasks();
  useConverterStore.getState().clearTasks();
});

const label = (c: RecordedCase) =>
  `${c.page ?? 'compressor'}: ${c.source}${c.format ? ` to ${c.format}` : ''}${c.footer !== undefined ? ` at ${c.footer}` : ''}${c.settings ? ` with ${JSON.stringify(c.settings)}` : ''}`;

describe.each(FILES)('the requests the job tests run (%s)', (file) => {
  const path = join(process.cwd(), file);
  const recorded: Recorded = JSON.parse(readFileSync(path, 'utf8'));
  it.each(recorded.cases.map((c) => [label(c), c] as const))('%s', async (_, recordedCase) => {
    const source = recorded.sources.find((s) => s.name === recordedCase.source)!;
    const request =
      recordedCase.page === 'converter'
        ? await converted(source, recordedCase.format!)
        : await compressed(source, recordedCase);
    if (RECORD) {
      recordedCase.request = request;
      writeFileSync(path, `${JSON.stringify(recorded, null, 2)}\n`);
      return;
    }
    expect(request).toEqual(recordedCase.request);
  });
});
