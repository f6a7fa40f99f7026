import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../stores/useSettingsStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { defaultWatermarkConfig, useWatermarkStore, watermarkPositions, type WatermarkConfig } from './watermarkStore';
import { cancelWatermarkTasks, startWatermarkTasks } from './actions';
import { positionPatch, watermarkOutput, watermarkRecord, watermarkRequests } from './records';

const config = (patch: Partial<WatermarkConfig> = {}): WatermarkConfig => ({ ...defaultWatermarkConfig, ...patch });
const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks');
const cancelTaskById = vi.spyOn(mediaTaskQueue, 'cancelTaskById');

beforeEach(() => {
  addTasks.mockReset().mockResolvedValue(undefined);
  cancelTaskById.mockReset().mockResolvedValue(undefined);
  useSettingsStore.setState({ outputPath: 'D:/out' });
  useWatermarkStore.getState().clearTasks();
  useWatermarkStore.getState().resetConfig();
});

describe('text watermark record', () => {
  it('the default settings with the resolved font', () => {
    expect(watermarkRecord(config({ fontPath: '/opt/nolu/resources/fonts/NotoSansSC-Regular.otf' }))).toStrictEqual({
      text: {
        content: 'Watermark',
        font_path: '/opt/nolu/resources/fonts/NotoSansSC-Regular.otf',
        rotation: 0,
        font_size: 24,
        color: '#FFFFFF',
        opacity: 0.5,
        x: '(W-w)/2',
        y: '(H-h)/2',
        anchor: 'c',
        offset_x: 0,
        offset_y: 0,
        offset_unit: 'px',
      },
    });
  });

  it('leaves the font out without one, and carries size, opacity, rotation and offsets', () => {
    const record = watermarkRecord(
      config({ text: '水印', size: 80, opacity: 35, rotation: 45, position: 'br', offsetX: 12.5, offsetY: -3 }),
    );
    expect(record).toStrictEqual({
      text: {
        content: '水印',
        rotation: 45,
        font_size: 80,
        color: '#FFFFFF',
        opacity: 0.35,
        x: 'W-w-10',
        y: 'H-h-10',
        anchor: 'br',
        offset_x: 12.5,
        offset_y: -3,
        offset_unit: 'px',
      },
    });
  });

  it.each([
    ['tl', '10', '10'],
    ['tm', '(W-w)/2', '10'],
    ['tr', 'W-w-10', '10'],
    ['ml', '10', '(H-h)/2'],
    ['c', '(W-w)/2', '(H-h)/2'],
    ['mr', 'W-w-10', '(H-h)/2'],
    ['bl', '10', 'H-h-10'],
    ['bm', '(W-w)/2', 'H-h-10'],
    ['br', 'W-w-10', 'H-h-10'],
    ['xx', '(W-w)/2', '(H-h)/2'],
  ])('anchor %s sends x %s and y %s', (position, x, y) => {
    const record = watermarkRecord(config({ position: position as WatermarkConfig['position'] }));
    expect(record).toMatchObject({ text: { anchor: position, x, y } });
  });
});

describe('image watermark record', () => {
  it('at 50 % sends scale 0.5 and the percentage itself as the share of the width', () => {
    const record = watermarkRecord(
      config({
        type: 'image',
        imagePath: '/pics/logo.png',
        size: 50,
        opacity: 80,
        position: 'tr',
        offsetX: 10,
        offsetY: 10,
      }),
    );
    expect(record).toStrictEqual({
      image: {
        path: '/pics/logo.png',
        rotation: 0,
        scale: 0.5,
        opacity: 0.8,
        x: 'W-w-10',
        y: '10',
        anchor: 'tr',
        offset_x: 10,
        offset_y: 10,
        offset_unit: 'px',
        size_mode: 'video_width_ratio',
        size_value: 50,
      },
    });
  });

  it.each([
    [10, 0.1, 10],
    [24, 0.24, 24], // a text size kept on switching reads as percent
    [100, 1, 100],
    [150, 1.5, 150],
    [200, 2, 200],
  ])('size %i %% sends scale %f and size_value %i', (size, scale, sizeValue) => {
    expect(watermarkRecord(config({ type: 'image', imagePath: '/a.png', size }))).toMatchObject({
      image: { scale, size_value: sizeValue },
    });
  });
});

describe('position buttons', () => {
  it.each([
    ['tl', 10, 10],
    ['tm', 0, 10],
    ['tr', 10, 10],
    ['ml', 10, 0],
    ['c', 0, 0],
    ['mr', 10, 0],
    ['bl', 10, 10],
    ['bm', 0, 10],
    ['br', 10, 10],
  ] as const)('%s resets the offsets to %i, %i', (position, offsetX, offsetY) => {
    expect(positionPatch(position)).toEqual({ position, offsetX, offsetY, offsetUnit: 'px' });
  });

  it('covers every position in grid order', () => {
    expect(watermarkPositions).toEqual(['tl', 'tm', 'tr', 'ml', 'c', 'mr', 'bl', 'bm', 'br']);
  });
});

describe('output names', () => {
  it.each([
    ['D:/v/clip.MOV', 'D:/out', 'mov', 'D:/out/clip_watermarked.mov'],
    ['/home/u/noext', 'D:/out', 'mp4', 'D:/out/noext_watermarked.mp4'],
    ['/home/u/photo.final.png', '/tmp/o', 'png', '/tmp/o/photo.final_watermarked.png'],
    ['C:\\media\\shot.jpg', '', 'jpg', 'C:\\media/shot_watermarked.jpg'], // no folder chosen: the input's own
  ])('%s into %j gives format %s and %s', (input, folder, format, output) => {
    useSettingsStore.setState({ outputPath: folder });
    expect(watermarkOutput(input)).toEqual({ format, output_path: output });
  });
});

describe('requests', () => {
  it('one per entry with exactly the watermark fields, under a fresh task id', () => {
    const store = useWatermarkStore.getState();
    store.addTasksByPaths(['/v/a.mp4', '/p/photo.png']);
    const entries = useWatermarkStore.getState().queueTasks;
    const watermark = watermarkRecord(config());
    const requests = watermarkRequests(entries, watermark);
    expect(requests.map((r) => ({ ...r, args: { ...r.args, task_id: typeof r.args.task_id } }))).toStrictEqual([
      {
        entryId: entries[0].id,
        type: 'watermark',
        args: {
          task_id: 'string',
          input_path: '/v/a.mp4',
          input_file_type: 'video',
          format: 'mp4',
          output_path: 'D:/out/a_watermarked.mp4',
          watermark,
        },
      },
      {
        entryId: entries[1].id,
        type: 'watermark',
        args: {
          task_id: 'string',
          input_path: '/p/photo.png',
          input_file_type: 'image',
          format: 'png',
          output_path: 'D:/out/photo_watermarked.png',
          watermark,
        },
      },
    ]);
    expect(requests[0].args.task_id).not.toBe(entries[0].id);
  });

  // The requests tests/queue/watermark_size_roads_test.cpp runs on animated pictures, with
  // the default text record (the one pinned above, without a font).
  it('an animated WebP and an APNG as pictures, each under its own format', () => {
    useSettingsStore.setState({ outputPath: '' });
    useWatermarkStore.getState().addTasksByPaths(['/p/anim.webp', '/p/anim.apng']);
    const watermark = watermarkRecord(config());
    const requests = watermarkRequests(useWatermarkStore.getState().queueTasks, watermark);
    expect(requests.map(({ args: { task_id: _, ...args } }) => args)).toStrictEqual(
      (['webp', 'apng'] as const).map((format) => ({
        input_path: `/p/anim.${format}`,
        input_file_type: 'image',
        format,
        output_path: `/p/anim_watermarked.${format}`,
        watermark,
      })),
    );
  });
});

describe('starting and cancelling', () => {
  const showError = vi.fn();
  beforeEach(() => {
    showError.mockReset();
    useWatermarkStore.getState().addTasksByPaths(['/v/a.mp4', '/v/b.mkv']);
  });

  it.each([
    [{ type: 'text' as const, text: '' }, 'messages.enterWatermarkText'],
    [{ type: 'image' as const, imagePath: '' }, 'messages.selectWatermarkImage'],
  ])('refuses %j with %s and submits nothing', async (patch, key) => {
    useWatermarkStore.getState().updateConfig(patch);
    await startWatermarkTasks({ showError });
    expect(showError).toHaveBeenCalledWith(key);
    expect(addTasks).not.toHaveBeenCalled();
    expect(useWatermarkStore.getState().queueTasks.map((t) => t.status)).toEqual(['idle', 'idle']);
  });

  it('submits every entry once with priority normal and no route, entries processing', async () => {
    await startWatermarkTasks({ showError });
    expect(addTasks).toHaveBeenCalledTimes(1);
    const [requests, priority, route] = addTasks.mock.calls[0];
    expect(requests.map((r) => r.args.output_path)).toEqual(['D:/out/a_watermarked.mp4', 'D:/out/b_watermarked.mkv']);
    expect(priority).toBe('normal');
    expect(route).toBeUndefined();
    const entries = useWatermarkStore.getState().queueTasks;
    expect(entries.map((t) => [t.status, t.progress, t.args.format])).toEqual([
      ['processing', 0, 'mp4'],
      ['processing', 0, 'mkv'],
    ]);
  });

  it('a refused submission shows the message and puts the entries back to idle', async () => {
    addTasks.mockRejectedValue(new Error('队列已满'));
    await startWatermarkTasks({ showError });
    expect(showError).toHaveBeenCalledWith('messages.submitFailed', { message: '队列已满' });
    expect(useWatermarkStore.getState().queueTasks.map((t) => [t.status, t.progress])).toEqual([
      ['idle', 0],
      ['idle', 0],
    ]);
  });

  it('cancels every processing entry, also past a failure, then sets them idle', async () => {
    const [a, b] = useWatermarkStore.getState().queueTasks;
    const store = useWatermarkStore.getState();
    store.updateTaskById(a.id, { status: 'processing', progress: 40 });
    store.updateTaskById(b.id, { status: 'finished', progress: 100 });
    store.addTasksByPaths(['/v/c.mp4']);
    const c = useWatermarkStore.getState().queueTasks[2];
    store.updateTaskById(c.id, { status: 'processing', progress: 10, errorMessage: 'x' });
    cancelTaskById.mockImplementation(async (id) => {
      if (id === a.id) throw new Error('取消任务失败');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await cancelWatermarkTasks();
    expect(cancelTaskById.mock.calls.map(([id]) => id)).toEqual([a.id, c.id]);
    expect(useWatermarkStore.getState().queueTasks.map((t) => [t.status, t.progress, t.errorMessage])).toEqual([
      ['idle', 0, undefined],
      ['finished', 100, undefined],
      ['idle', 0, undefined],
    ]);
  });
});
