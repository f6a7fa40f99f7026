// A long converter list receiving task events, measured in work rather than time: which rows
// render again for each burst of events, and how many commits the page makes for it. A burst
// costs what its changed rows cost, not what the list holds (the whole list rendering again
// for each event made each frame here over a second, 40 times the short list's).
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { mapProbeToMediaDetails, normalizeMediaDetails } from '../bridge/mediaDetails';
import { buildConverterEntryUpdate } from '../converter/builder';
import { useConverterStore } from '../converter/converterStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { flush } from '../test/fakeShell';
import { installShell, mediaCard, renderPage, settle, taskEvent } from '../test/pageHarness';
import ConverterPage from '../converter/ConverterPage';

// The ids of the entries whose card rendered, in order: the real card, counted.
const cardRenders = vi.hoisted(() => [] as string[]);
vi.mock('../converter/ConverterTaskCard', async (importOriginal) => {
  const original = await importOriginal<typeof import('../converter/ConverterTaskCard')>();
  const { memo } = await import('react');
  type Props = Parameters<typeof original.ConverterTaskCard>[0];
  const card = original.ConverterTaskCard as unknown as {
    type: (props: Props) => React.ReactNode;
    compare: (a: Props, b: Props) => boolean;
  };
  function CountedCard(props: Props) {
    cardRenders.push(props.task.id);
    return card.type(props);
  }
  return { ...original, ConverterTaskCard: memo(CountedCard, card.compare) };
});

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

/** Resolves at the store's first tell to the page after which `reached` holds. */
function toldWhen(reached: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const stop = useConverterStore.subscribe(() => {
      if (!reached()) return;
      stop();
      resolve();
    });
  });
}

/** The work of one burst of events: the cards that rendered (by row number) and the page's commits. */
interface Burst {
  /** The rows of the burst's tasks that are in the page. */
  running: number[];
  cards: number[];
  commits: number;
}

/** Lists `count` files, submits them all, and records each burst in which a few running tasks report. */
async function bursts(count: number, finishing: number): Promise<Burst[]> {
  shell.calls.length = 0;
  listProbedFiles(count);
  let commits = 0;
  const view = renderPage(
    <Profiler id="converter" onRender={() => commits++}>
      <ConverterPage />
    </Profiler>,
  );
  await settle();
  expect(listedRows()).toBe(count);
  await act(() => useConverterStore.getState().pushTasksToQueue());
  // Every row in the page shows its entry queued before the first event comes.
  await waitFor(() => expect(renderedRows().every((row) => row.dataset.status === 'queued')).toBe(true));
  const submitted = shell
    .callsOf('media_task_submit')
    .flatMap((c) => (c.args as { tasks: { args: { task_id: string; input_path: string } }[] }).tasks)
    .map((t) => t.args);
  expect(submitted).toHaveLength(count);
  const taskIds = submitted.map((t) => t.task_id);
  const entries = () => useConverterStore.getState().tasks;
  const rowOfPath = new Map(entries().map((t, n) => [t.args.input_path, n]));
  const rowOfTask = new Map(submitted.map((t) => [t.task_id, rowOfPath.get(t.input_path)!]));
  const rowOfEntry = new Map(entries().map((t, n) => [t.id, n]));
  const shown = new Set(renderedRows().map((row) => rowOfPath.get(row.dataset.path!)!));
  // As the queue sends them: a few tasks run at once, each reporting progress, then ending.
  const recorded: Burst[] = [];
  for (let first = 0; first < finishing; first += RUNNING) {
    const running = taskIds.slice(first, first + RUNNING);
    for (const progress of [10, 40, 70, 100]) {
      cardRenders.length = 0;
      commits = 0;
      const rows = running.map((id) => rowOfTask.get(id)!);
      const reached = () =>
        rows.every((row) => {
          const entry = entries()[row];
          return progress === 100 ? entry.status === 'finished' : entry.progress === progress;
        });
      await act(async () => {
        const told = toldWhen(reached);
        for (const id of running)
          shell.emit(
            'media_task_event',
            taskEvent(id, progress === 100 ? { event_type: 'complete', progress } : { progress }),
          );
        await told;
        await flush();
      });
      recorded.push({
        running: rows.filter((row) => shown.has(row)),
        cards: cardRenders.map((id) => rowOfEntry.get(id)!).sort((a, b) => a - b),
        commits,
      });
    }
  }
  // The list renders only the rows in view: the store says how the others ended.
  expect(useConverterStore.getState().tasks.filter((t) => t.status === 'finished')).toHaveLength(finishing);
  view.unmount();
  return recorded;
}

/** How many entries the page lists (rendered or not). */
const listedRows = () => Number(screen.getByTestId('task-rows').dataset.rowCount);
const renderedRows = () => screen.getAllByTestId('converter-row');

describe('a long list', { timeout: 150_000 }, () => {
  it('renders for a burst of task events only the cards of its tasks, once each, whatever the list holds', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    useSettingsStore.setState({ outputPath: '/out' });
    const short = await bursts(RUNNING, RUNNING);
    const long = await bursts(ROWS, 3 * RUNNING);
    for (const burst of [...short, ...long]) {
      // The cards that render are those of the burst's tasks in the page, each once.
      expect(burst.cards).toEqual(burst.running);
      // The events of a burst reach the page together, in a bounded number of commits.
      expect(burst.commits).toBeGreaterThan(0);
      expect(burst.commits).toBeLessThanOrEqual(short[0].commits);
    }
    // The first burst's rows are all in the page and the last burst's none (the check saw both).
    expect(long[0].running).toHaveLength(RUNNING);
    expect(long[long.length - 1].running).toEqual([]);
    // The same events cost the 500-row list what they cost the list of the running files alone.
    expect(long.slice(0, short.length).map((b) => b.commits)).toEqual(short.map((b) => b.commits));
  });
});
