import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useWatermarkStore } from '../watermark/watermarkStore';
import { installShell, renderPage, settle, taskEvent } from '../test/pageHarness';
import WatermarkPage from '../watermark/WatermarkPage';

const shell = installShell('/home/u/Videos');
shell.handle('plugin:opener|reveal_item_in_dir', () => null);
connectTaskStores();
afterEach(cleanup);

describe('watermark page', { timeout: 20_000 }, () => {
  it('shows where it writes, and a row ends "Finished" with an action showing its output', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderPage(<WatermarkPage />);
    await settle();
    useSettingsStore.setState({ outputPath: '/home/u/Videos' });
    useWatermarkStore.getState().addTasksByPaths(['/m/trip.mp4', '/m/photo.png']);
    const folder = await screen.findByTestId('output-folder');
    expect(folder.title).toBe('Save to: /home/u/Videos');

    fireEvent.click(screen.getByTestId('start-task'));
    await waitFor(() => expect(shell.callsOf('media_task_submit')).toHaveLength(1));
    const tasks = (
      shell.callsOf('media_task_submit')[0].args as { tasks: { args: { task_id: string; output_path: string } }[] }
    ).tasks;
    expect(tasks.map((t) => t.args.output_path)).toEqual([
      '/home/u/Videos/trip_watermarked.mp4',
      '/home/u/Videos/photo_watermarked.png',
    ]);
    shell.emit('media_task_event', taskEvent(tasks[0].args.task_id, { task_type: 'watermark', progress: 42 }));
    const trip = () => screen.getAllByTestId('watermark-row').find((r) => r.dataset.path === '/m/trip.mp4')!;
    await waitFor(() => expect(within(trip()).getByTestId('status-progress').textContent).toBe('42%'));
    shell.emit(
      'media_task_event',
      taskEvent(tasks[0].args.task_id, {
        task_type: 'watermark',
        event_type: 'complete',
        progress: 100,
        output_path: tasks[0].args.output_path,
      }),
    );
    await waitFor(() => expect(trip().dataset.status).toBe('finished'));
    expect(within(trip()).getByTestId('status-badge').textContent).toBe('Finished');
    fireEvent.click(within(trip()).getByTestId('row-open'));
    await waitFor(() =>
      expect(shell.callsOf('plugin:opener|reveal_item_in_dir').map((c) => c.args)).toEqual([
        { path: '/home/u/Videos/trip_watermarked.mp4' },
      ]),
    );
  });
});
