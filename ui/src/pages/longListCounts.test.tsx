// A long converter list, counted: how often the store tells the page of a change while cards
// arrive and at "Convert All", how many rows are in the page, and that a burst of task events
// for 500 rows ends every row without an update loop.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { mapProbeToMediaDetails, normalizeMediaDetails } from '../bridge/mediaDetails';
import { CONVERTER_ROW_HEIGHT as ROW_SLOT_HEIGHT, ROW_OVERSCAN } from '../components/tasklist';
import { CARD_BATCH_SIZE } from '../components/tasklist/useMediaProbe';
import { buildConverterEntryUpdate } from '../converter/builder';
import { useConverterStore } from '../converter/converterStore';
import { SESSION_KEYS, writeKeptCopies } from '../stores/sessionKept';
import { useAppStore } from '../stores/useAppStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { flush } from '../test/fakeShell';
import { answerCards, installShell, mediaCard, renderPage, settle, taskEvent } from '../test/pageHarness';
import ConverterPage from '../converter/ConverterPage';

const shell = installShell();
connectTaskStores();

const VIEW_HEIGHT = 600;
const IN_VIEW = Math.ceil(VIEW_HEIGHT / ROW_SLOT_HEIGHT) + 1;

// jsdom lays nothing out: the list's scroll area is given the height of a small window.
const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === 'task-list' ? VIEW_HEIGHT : 0;
    },
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useConverterStore.getState().clearTasks();
  useSettingsStore.setState({ outputPath: '/out' });
  shell.calls.length = 0;
});
afterEach(() => {
  cleanup();
  if (clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
  vi.restoreAllMocks();
});

const pathsOf = (count: number) => Array.from({ length: count }, (_, n) => `/m/clip${n}.mp4`);
const renderedRows = () => screen.queryAllByTestId('converter-row');

/**
 * Counts the store's tells to its subscribers (what makes the page render) and its kept copies.
 * The store tells at the next frame, so a test waits for `told()` before it stops counting.
 */
function countWrites() {
  let tells = 0;
  const unsubscribe = useConverterStore.subscribe(() => tells++);
  const setItem = vi.spyOn(Storage.prototype, 'setItem');
  const keptOf = (key: string) => setItem.mock.calls.filter(([name]) => name === key).length;
  return {
    told: () => tells,
    stop: () => {
      // What is still due is written now, as when the page goes away.
      writeKeptCopies();
      unsubscribe();
      return { tells, kept: keptOf(SESSION_KEYS.converter), keptQueue: keptOf(SESSION_KEYS.taskQueue) };
    },
  };
}

/** `count` listed files, already probed, as the list is once the cards have come. */
async function listProbedFiles(count: number) {
  useConverterStore.getState().addTasksByPaths(pathsOf(count));
  for (const entry of useConverterStore.getState().tasks) {
    const details = normalizeMediaDetails(
      entry.args.input_path,
      mapProbeToMediaDetails(mediaCard({ path: entry.args.input_path, kind: 'video' }).probe),
    );
    useConverterStore.getState().updateTaskById(entry.id, buildConverterEntryUpdate(entry, details));
  }
  await flush();
}

const WAIT = { timeout: 20_000 };

describe('a long converter list', { timeout: 90_000 }, () => {
  it('tells the page once per chunk of cards, not once per card', async () => {
    const chunks = 3;
    const paths = pathsOf(chunks * CARD_BATCH_SIZE);
    // Each chunk answers in its own turn of the event loop, as the native side's answers come.
    answerCards(
      shell,
      paths.map((path) => ({ path, kind: 'video' as const })),
    );
    const answer = shell.handlers.get('probe_media_card_batch')!;
    shell.handle('probe_media_card_batch', async (args) => {
      await new Promise((r) => setTimeout(r, 0));
      return answer(args);
    });
    renderPage(<ConverterPage />);
    useConverterStore.getState().addTasksByPaths(paths);
    await flush();
    const writes = countWrites();
    await waitFor(() => expect(useConverterStore.getState().tasks.every((t) => t.mediaDetails)).toBe(true), WAIT);
    await waitFor(() => expect(writes.told()).toBeGreaterThan(0), WAIT);
    await settle();
    const counted = writes.stop();
    expect(shell.callsOf('probe_media_card_batch')).toHaveLength(chunks);
    expect(counted.tells).toBeGreaterThanOrEqual(1);
    expect(counted.tells).toBeLessThanOrEqual(chunks);
    expect(counted.kept).toBeLessThanOrEqual(chunks);
  });

  it('submits 500 rows with one tell and one kept copy of the list and of the queue', async () => {
    await listProbedFiles(500);
    renderPage(<ConverterPage />);
    await settle();
    const writes = countWrites();
    fireEvent.click(screen.getByTestId('convert-all'));
    await waitFor(
      () => expect(useConverterStore.getState().tasks.every((t) => t.status === 'queued')).toBe(true),
      WAIT,
    );
    await waitFor(() => expect(writes.told()).toBeGreaterThan(0), WAIT);
    await settle();
    const counted = writes.stop();
    expect(shell.callsOf('media_task_submit')).toHaveLength(1);
    expect(counted).toEqual({ tells: 1, kept: 1, keptQueue: 1 });
  });

  it('renders only the rows in view and a few around them, and follows the scroll', async () => {
    await listProbedFiles(500);
    renderPage(<ConverterPage />);
    await settle();
    const most = IN_VIEW + 2 * ROW_OVERSCAN;
    expect(renderedRows().length).toBeGreaterThanOrEqual(IN_VIEW);
    expect(renderedRows().length).toBeLessThanOrEqual(most);
    expect(renderedRows()[0].dataset.path).toBe('/m/clip0.mp4');

    const list = screen.getByTestId('task-list');
    list.scrollTop = 250 * ROW_SLOT_HEIGHT;
    fireEvent.scroll(list);
    await settle();
    const shown = renderedRows().map((r) => r.dataset.path);
    expect(shown.length).toBeLessThanOrEqual(most);
    expect(shown).toContain('/m/clip250.mp4');
    expect(shown).not.toContain('/m/clip0.mp4');
    // The rows not rendered keep their space: the list is as high as all of its rows.
    const rows = screen.getByTestId('task-rows');
    const padding = parseInt(rows.style.paddingTop, 10) + parseInt(rows.style.paddingBottom, 10);
    expect(padding + shown.length * ROW_SLOT_HEIGHT).toBe(500 * ROW_SLOT_HEIGHT);
  });

  it('ends 500 rows from a burst of task events without an update loop', async () => {
    const errors = vi.spyOn(console, 'error');
    await listProbedFiles(500);
    renderPage(<ConverterPage />);
    await settle();
    const unread = useAppStore.getState().unreadFinishedCount;
    fireEvent.click(screen.getByTestId('convert-all'));
    await waitFor(() => expect(shell.callsOf('media_task_submit')).toHaveLength(1), WAIT);
    const taskIds = (
      shell.callsOf('media_task_submit')[0].args as { tasks: { args: { task_id: string } }[] }
    ).tasks.map((t) => t.args.task_id);
    // As the native side sends them: a progress and then the end of each task, many per turn.
    await act(async () => {
      for (let at = 0; at < taskIds.length; at += 50) {
        for (const id of taskIds.slice(at, at + 50)) {
          shell.emit('media_task_event', taskEvent(id, { progress: 50 }));
          shell.emit('media_task_event', taskEvent(id, { event_type: 'complete', progress: 100 }));
        }
        await flush();
      }
    });
    await settle();
    expect(useConverterStore.getState().tasks.every((t) => t.status === 'finished')).toBe(true);
    expect(useAppStore.getState().unreadFinishedCount).toBe(unread + 500);
    expect(renderedRows().every((r) => r.dataset.status === 'finished')).toBe(true);
    const failures = errors.mock.calls.map((c) => c.map(String).join(' '));
    expect(failures.filter((text) => /Maximum update depth|#185|Failed to update task store/.test(text))).toEqual([]);
  });
});
