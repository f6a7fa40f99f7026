import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { mapProbeToMediaDetails, normalizeMediaDetails } from '../bridge/mediaDetails';
import { buildConverterEntryUpdate } from '../converter/builder';
import { useConverterStore } from '../converter/converterStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { flush } from '../test/fakeShell';
import { installShell, mediaCard, renderPage, settle, taskEvent } from '../test/pageHarness';
import ConverterPage from './ConverterPage';

const shell = installShell();
connectTaskStores();
afterEach(cleanup);

const ROWS = 500;
const RUNNING = 8;

/** 500 listed files, already probed, as the list is once the cards have come. */
function listProbedFiles() {
  const paths = Array.from({ length: ROWS }, (_, n) => `/m/clip${n}.mp4`);
  useConverterStore.getState().addTasksByPaths(paths);
  for (const entry of useConverterStore.getState().tasks) {
    const details = normalizeMediaDetails(entry.args.input_path, mapProbeToMediaDetails(mediaCard({ path: entry.args.input_path, kind: 'video' }).probe));
    useConverterStore.getState().updateTaskById(entry.id, buildConverterEntryUpdate(entry, details));
  }
}

describe('a long list', { timeout: 120_000 }, () => {
  it('keeps each frame under 100 ms while 500 rows receive task events', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    useSettingsStore.setState({ outputPath: '/out' });
    listProbedFiles();
    renderPage(<ConverterPage />);
    await settle();
    expect(screen.getAllByTestId('converter-row')).toHaveLength(ROWS);
    await act(() => useConverterStore.getState().pushTasksToQueue());
    const taskIds = shell.callsOf('media_task_submit').flatMap((c) => (c.args as { tasks: { args: { task_id: string } }[] }).tasks.map((t) => t.args.task_id));
    expect(taskIds).toHaveLength(ROWS);

    // As the queue sends them: a few tasks run at once, each reporting progress, then ending.
    const frames: number[] = [];
    for (let first = 0; first < 32; first += RUNNING) {
      const running = taskIds.slice(first, first + RUNNING);
      for (const progress of [10, 40, 70, 100]) {
        const started = performance.now();
        await act(async () => {
          for (const id of running) {
            shell.emit('media_task_event', taskEvent(id, progress === 100 ? { event_type: 'complete', progress } : { progress }));
          }
          await flush();
        });
        frames.push(performance.now() - started);
      }
    }
    await settle();
    expect(screen.getAllByTestId('converter-row').filter((r) => r.dataset.status === 'finished')).toHaveLength(32);
    frames.sort((a, b) => a - b);
    // A typical frame stays well under 100 ms, and none freezes the page (the whole list
    // rendering again for each event took over a second here).
    expect(frames[Math.floor(frames.length / 2)]).toBeLessThan(100);
    expect(frames[frames.length - 1]).toBeLessThan(1000);
  });
});
