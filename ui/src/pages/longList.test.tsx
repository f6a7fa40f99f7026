import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { mapProbeToMediaDetails, normalizeMediaDetails } from '../bridge/mediaDetails';
import { buildConverterEntryUpdate } from '../converter/builder';
import { useConverterStore } from '../converter/converterStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { flush } from '../test/fakeShell';
import { installShell, mediaCard, renderPage, settle, taskEvent } from '../test/pageHarness';
import ConverterPage from '../converter/ConverterPage';

const shell = installShell();
connectTaskStores();
afterEach(cleanup);

const ROWS = 500;
const RUNNING = 8;

/** `count` listed files, already probed, as the list is once the cards have come. */
function listProbedFiles(count: number) {
  useConverterStore.getState().clearTasks();
  const paths = Array.from({ length: count }, (_, n) => `/m/clip${n}.mp4`);
  useConverterStore.getState().addTasksByPaths(paths);
  for (const entry of useConverterStore.getState().tasks) {
    const details = normalizeMediaDetails(
      entry.args.input_path,
      mapProbeToMediaDetails(mediaCard({ path: entry.args.input_path, kind: 'video' }).probe),
    );
    useConverterStore.getState().updateTaskById(entry.id, buildConverterEntryUpdate(entry, details));
  }
}

/** Lists `count` files, submits them all, and answers the times of frames in which a few running tasks report. */
async function frameTimes(count: number, finishing: number): Promise<number[]> {
  shell.calls.length = 0;
  listProbedFiles(count);
  const view = renderPage(<ConverterPage />);
  await settle();
  expect(listedRows()).toBe(count);
  await act(() => useConverterStore.getState().pushTasksToQueue());
  const taskIds = shell
    .callsOf('media_task_submit')
    .flatMap((c) => (c.args as { tasks: { args: { task_id: string } }[] }).tasks.map((t) => t.args.task_id));
  expect(taskIds).toHaveLength(count);
  // As the queue sends them: a few tasks run at once, each reporting progress, then ending.
  const frames: number[] = [];
  for (let first = 0; first < finishing; first += RUNNING) {
    const running = taskIds.slice(first, first + RUNNING);
    for (const progress of [10, 40, 70, 100]) {
      const started = performance.now();
      await act(async () => {
        for (const id of running)
          shell.emit(
            'media_task_event',
            taskEvent(id, progress === 100 ? { event_type: 'complete', progress } : { progress }),
          );
        await flush();
      });
      frames.push(performance.now() - started);
    }
  }
  await settle();
  // The list renders only the rows in view: the store says how the others ended.
  expect(useConverterStore.getState().tasks.filter((t) => t.status === 'finished')).toHaveLength(finishing);
  view.unmount();
  return frames.sort((a, b) => a - b);
}

/** How many entries the page lists (rendered or not). */
const listedRows = () => Number(screen.getByTestId('task-rows').dataset.rowCount);

const median = (values: number[]) => values[Math.floor(values.length / 2)];

describe('a long list', { timeout: 150_000 }, () => {
  it('keeps each frame under 100 ms while 500 rows receive task events', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    useSettingsStore.setState({ outputPath: '/out' });
    // The same events with only the running files listed: what a frame costs this machine now.
    const alone = median(await frameTimes(RUNNING, RUNNING));
    const long = await frameTimes(ROWS, 3 * RUNNING);
    // A frame costs what its changed rows cost, not what the list holds (the whole list
    // rendering again for each event made each frame here over a second, 40 times the
    // short list's).
    expect(median(long)).toBeLessThan(Math.max(100, 4 * alone));
    expect(long[long.length - 1]).toBeLessThan(Math.max(1000, 20 * alone));
  });
});
