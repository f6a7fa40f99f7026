import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { useConverterStore } from './converterStore';

const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: true });
  useConverterStore.getState().clearTasks();
});

describe('converter store', () => {
  it('submits with its route and skips unsupported entries', async () => {
    useSettingsStore.setState({ outputPath: '/o' });
    useConverterStore.getState().addTasksByPaths(['/m/a.GIF', '/m/b.png', '/m/c.jpeg', '/m/d.heic']);
    const [gif, png, jpeg, ...rest] = useConverterStore.getState().tasks;
    expect([gif.taskType, gif.fileType, gif.activeCategory, png.taskType]).toEqual([
      'convert-to-animated-image',
      'gif',
      'image',
      'convert-to-image',
    ]);
    // ".jpeg" is the catalogue's JPEG; HEIC stays outside the catalogue.
    expect([jpeg.taskType, jpeg.args.format, rest.length]).toEqual(['convert-to-image', 'jpg', 0]);
    useConverterStore.getState().updateTaskById(png.id, { status: 'unsupported' });
    await useConverterStore.getState().pushTasksToQueue();
    const [requests, , route] = addTasks.mock.calls[0];
    expect(route).toBe('converter');
    expect(requests.map((r) => r.args.output_path)).toEqual(['/o/a.gif', '/o/c.jpg']);
  });
});
