import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { useCompressorStore } from './compressorStore';

const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: false, useUltraFastSpeed: true });
  useCompressorStore.getState().clearTasks();
});

describe('compressor store', () => {
  it('builds its entries by file type', () => {
    useCompressorStore.getState().addTasksByPaths(['/m/a.mp3', '/m/b.gif', '/m/c.mp4']);
    const [audio, gif, video] = useCompressorStore.getState().tasks;
    expect(audio.args).toMatchObject({ output_path: '/m/a.mp3', codec: 'libmp3lame', ratio: 50, format: 'mp3' });
    expect([gif.taskType, gif.fileType, gif.args.quality]).toEqual(['compress-image', 'gif', 50]);
    expect(video.args).toMatchObject({ ratio: 50, format: 'mp4' });
  });
});
