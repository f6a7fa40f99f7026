import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { useCompressorStore } from '../compressor/compressorStore';
import { useConverterStore } from '../converter/converterStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { answerCards, installShell, renderPage, settle, taskEvent } from '../test/pageHarness';
import ConverterPage from '../converter/ConverterPage';

const shell = installShell();
connectTaskStores();

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useConverterStore.getState().clearTasks();
  useConverterStore.setState({ globalConfig: { taskType: 'convert-to-video', args: {} } });
  useSettingsStore.setState({ outputPath: '/out' });
  shell.calls.length = 0;
});
afterEach(cleanup);

const submitted = () =>
  shell
    .callsOf('media_task_submit')
    .flatMap((c) => (c.args as { tasks: { args: { output_path: string; task_id: string } }[] }).tasks);
const rows = () => screen.queryAllByTestId('converter-row');

// Generous limits: each step waits for what it checks, and a busy machine makes them slow.
const WAIT = { timeout: 15_000 };

describe('converter page', { timeout: 60_000 }, () => {
  it('loads every good file of a batch holding a broken one', async () => {
    answerCards(shell, [
      { path: '/m/holiday.mp4', kind: 'video' },
      { path: '/m/photo.png', kind: 'image' },
      { path: '/m/broken.mp4', kind: 'video', broken: true },
      { path: '/m/song.mp3', kind: 'audio' },
    ]);
    renderPage(<ConverterPage />);
    useConverterStore.getState().addTasksByPaths(['/m/holiday.mp4', '/m/photo.png', '/m/broken.mp4', '/m/song.mp3']);
    await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(3), WAIT);
    const failed = rows().filter((r) => r.querySelector('[data-testid="target-summary"]') === null);
    expect(failed.map((r) => r.dataset.path)).toEqual(['/m/broken.mp4']);
  });

  it('applies the footer\'s format to the listed files it fits and not set by hand, and a second "Convert All" writes no copy', async () => {
    answerCards(shell, [
      { path: '/m/a.mp4', kind: 'video' },
      { path: '/m/b.mov', kind: 'video' },
      { path: '/m/c.mp3', kind: 'audio' },
      { path: '/m/d.mp4', kind: 'video' },
      { path: '/m/e.png', kind: 'image' },
    ]);
    renderPage(<ConverterPage />);
    useConverterStore.getState().addTasksByPaths(['/m/a.mp4', '/m/b.mov', '/m/c.mp3', '/m/d.mp4', '/m/e.png']);
    await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(5), WAIT);
    // d.mp4 gets its own target in its own selector: WebM is not offered by this build, so MOV.
    const d = rows().find((r) => r.dataset.path === '/m/d.mp4')!;
    fireEvent.click(within(d).getByTestId('row-format'));
    fireEvent.click(within(await screen.findByTestId('row-format-dialog')).getByRole('button', { name: 'MOV' }));
    await settle();

    fireEvent.click(screen.getByTestId('footer-format'));
    const popover = await screen.findByTestId('footer-format-popover');
    fireEvent.click(within(popover).getByRole('button', { name: 'MKV' }));
    await settle();
    fireEvent.click(screen.getByTestId('convert-all'));
    await waitFor(() => expect(submitted()).toHaveLength(5), WAIT);
    // A video target is for videos: the song and the photo keep their own targets.
    expect(submitted().map((t) => t.args.output_path)).toEqual([
      '/out/a.mkv',
      '/out/b.mkv',
      '/out/c.mp3',
      '/out/d.mov',
      '/out/e.png',
    ]);

    for (const task of submitted())
      shell.emit('media_task_event', taskEvent(task.args.task_id, { event_type: 'complete', progress: 100 }));
    await waitFor(() => expect(rows().every((r) => r.dataset.status === 'finished')).toBe(true), WAIT);
    fireEvent.click(screen.getByTestId('convert-all'));
    await settle();
    expect(shell.callsOf('media_task_submit')).toHaveLength(1);
  });

  // Which listed files a footer format reaches, by what they hold; the others keep their own.
  it.each([
    ['video', 'MKV', ['/out/a.mkv', '/out/c.mp3', '/out/e.png']],
    ['audio', 'WAV', ['/out/a.wav', '/out/c.wav', '/out/e.png']],
    ['image', 'JPEG', ['/out/a.mp4', '/out/c.mp3', '/out/e.jpg']],
    ['image', 'GIF', ['/out/a.gif', '/out/c.mp3', '/out/e.gif']],
  ])('a footer %s target %s reaches only the listed files it fits', async (tab, format, outputs) => {
    answerCards(shell, [
      { path: '/m/a.mp4', kind: 'video' },
      { path: '/m/c.mp3', kind: 'audio' },
      { path: '/m/e.png', kind: 'image' },
    ]);
    renderPage(<ConverterPage />);
    useConverterStore.getState().addTasksByPaths(['/m/a.mp4', '/m/c.mp3', '/m/e.png']);
    await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(3), WAIT);
    fireEvent.click(screen.getByTestId('footer-format'));
    const popover = await screen.findByTestId('footer-format-popover');
    const tabButton = popover.querySelector(`[data-tab="${tab}"]`)!;
    fireEvent.mouseDown(tabButton);
    fireEvent.click(tabButton);
    fireEvent.click(await within(popover).findByRole('button', { name: format }, WAIT));
    await settle();
    fireEvent.click(screen.getByTestId('convert-all'));
    await waitFor(() => expect(submitted()).toHaveLength(3), WAIT);
    expect(submitted().map((t) => t.args.output_path)).toEqual(outputs);
  });

  it('clears and stops conversions only: a compression keeps running', async () => {
    answerCards(shell, [{ path: '/m/a.mp4', kind: 'video' }]);
    // As the queue answers: a compression runs, and after the confirmation a conversion as well.
    const running = new Set(['compress-video', 'convert-to-video']);
    shell.handle('media_task_has_running_by_type', (args) =>
      args?.taskType === undefined ? true : running.has(String(args.taskType)),
    );
    shell.handle('media_task_clear_by_type_with_stop', (args) => {
      running.delete(String(args?.taskType));
      return 0;
    });
    useCompressorStore.getState().clearTasks();
    useCompressorStore.getState().addTasksByPaths(['/m/big.mp4']);
    const compression = useCompressorStore.getState().tasks[0];
    useCompressorStore.getState().updateTaskById(compression.id, { status: 'processing', progress: 40 });
    renderPage(<ConverterPage />);
    useConverterStore.getState().addTasksByPaths(['/m/a.mp4']);
    await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('clear-tasks'));
    fireEvent.click(await screen.findByTestId('clear-confirm-ok'));
    await waitFor(() => expect(rows()).toHaveLength(0));
    const cleared = shell
      .callsOf('media_task_clear_by_type_with_stop')
      .map((c) => (c.args as { taskType?: string }).taskType);
    expect(cleared.sort()).toEqual([
      'convert-to-animated-image',
      'convert-to-audio',
      'convert-to-image',
      'convert-to-video',
    ]);
    expect(running).toEqual(new Set(['compress-video']));
    expect(useCompressorStore.getState().tasks[0]).toMatchObject({ status: 'processing', progress: 40 });
  });
});
