import { act, cleanup, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../bridge/CommandBridge';
import { setTransport } from '../shell';
import { FakeShell, flush } from '../test/fakeShell';
import { useWatermarkStore } from './watermarkStore';
import { PACKAGED_FONT, resolvePackagedFont, useDefaultFont } from './defaultFont';
import { reloadedSrc } from '../preview/useTileImage';
import { frameOf, usePreviewFrame } from './previewFrame';

const shell = new FakeShell();
setTransport(shell);
const bridge = CommandBridge.getInstance();
afterAll(() => setTransport(undefined));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Answers the thumbnail request for `path` (the latest one for it). */
function answerThumbnail(path: string, answer: { result?: unknown; error?: string | null }) {
  const call = shell
    .callsOf('generate_media_thumbnail')
    .filter((c) => (c.args as { path: string }).path === path)
    .at(-1);
  const { requestId } = call!.args as { requestId: string };
  shell.emit('media_thumbnail', { requestId, result: answer.result ?? null, error: answer.error ?? null });
}

const thumbnail = (over: Record<string, unknown> = {}) => ({
  thumbnailPath: '/cache/thumb.jpg',
  dataUrl: null,
  width: 1280,
  height: 720,
  sourceWidth: 1920,
  sourceHeight: 1080,
  ...over,
});

beforeEach(() => {
  shell.calls.length = 0;
  shell.handle('generate_media_thumbnail', () => null);
  const store = useWatermarkStore.getState();
  store.clearTasks();
  store.resetConfig();
  store.setPreviewFrame(null);
  store.setPreviewLoading(false);
});

describe('frameOf', () => {
  it.each([
    [thumbnail(), { src: 'asset:/cache/thumb.jpg', width: 1920, height: 1080 }],
    [
      thumbnail({ thumbnailPath: '', dataUrl: 'data:image/jpeg;base64,AA' }),
      { src: 'data:image/jpeg;base64,AA', width: 1920, height: 1080 },
    ],
    [thumbnail({ sourceWidth: 0, sourceHeight: 0 }), { src: 'asset:/cache/thumb.jpg', width: 1280, height: 720 }],
    [thumbnail({ thumbnailPath: '', dataUrl: null }), null],
    [null, null],
  ])('%j gives %j', (result, frame) => {
    expect(frameOf(result as Parameters<typeof frameOf>[0])).toEqual(frame);
  });
});

describe('the preview frame', () => {
  it('asks for the first input at width 1920 only and shows its frame', async () => {
    useWatermarkStore.getState().addTasksByPaths(['/v/a.mp4', '/v/b.mp4']);
    renderHook(() => usePreviewFrame());
    await flush();
    expect(useWatermarkStore.getState().isPreviewLoading).toBe(true);
    const calls = shell.callsOf('generate_media_thumbnail').map((c) => c.args as Record<string, unknown>);
    expect(calls.map(({ path, options }) => ({ path, options }))).toEqual([
      { path: '/v/a.mp4', options: { width: 1920 } },
    ]);
    await act(async () => {
      answerThumbnail('/v/a.mp4', { result: thumbnail() });
      await flush();
    });
    expect(useWatermarkStore.getState()).toMatchObject({
      previewFrame: { src: 'asset:/cache/thumb.jpg', width: 1920, height: 1080 },
      isPreviewLoading: false,
    });
  });

  it('a new first input drops the earlier answer', async () => {
    useWatermarkStore.getState().addTasksByPaths(['/v/a.mp4']);
    renderHook(() => usePreviewFrame());
    await flush();
    await act(async () => {
      useWatermarkStore.setState((s) => ({
        queueTasks: [{ ...s.queueTasks[0], args: { ...s.queueTasks[0].args, input_path: '/v/c.mp4' } }],
      }));
      await flush();
    });
    await act(async () => {
      answerThumbnail('/v/c.mp4', { result: thumbnail({ thumbnailPath: '/cache/new.jpg' }) });
      answerThumbnail('/v/a.mp4', { result: thumbnail({ thumbnailPath: '/cache/old.jpg' }) });
      await flush();
    });
    expect(useWatermarkStore.getState().previewFrame?.src).toBe('asset:/cache/new.jpg');
  });

  it('a failure clears the frame, stops loading and is logged', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    useWatermarkStore.getState().setPreviewFrame({ src: 'asset:/old.jpg', width: 1, height: 1 });
    useWatermarkStore.getState().addTasksByPaths(['/v/gone.mp4']);
    renderHook(() => usePreviewFrame());
    await flush();
    await act(async () => {
      answerThumbnail('/v/gone.mp4', { error: '文件不存在: /v/gone.mp4' });
      await flush();
    });
    expect(useWatermarkStore.getState()).toMatchObject({ previewFrame: null, isPreviewLoading: false });
    expect(logged.mock.calls[0][0]).toBe('Failed to load watermark preview frame:');
  });

  it('a frame that fails to load is asked for once more, then the preview shows none', async () => {
    useWatermarkStore.getState().addTasksByPaths(['/v/a.mp4']);
    const hook = renderHook(() => usePreviewFrame());
    await flush();
    await act(async () => {
      answerThumbnail('/v/a.mp4', { result: thumbnail() });
      await flush();
    });
    await act(async () => {
      hook.result.current();
      await flush();
    });
    expect(shell.callsOf('generate_media_thumbnail')).toHaveLength(2);
    expect(useWatermarkStore.getState().previewFrame).toBeNull();
    await act(async () => {
      answerThumbnail('/v/a.mp4', { result: thumbnail() });
      await flush();
    });
    expect(useWatermarkStore.getState().previewFrame?.src).toBe(reloadedSrc('asset:/cache/thumb.jpg'));
    await act(async () => {
      hook.result.current();
      await flush();
    });
    expect(useWatermarkStore.getState()).toMatchObject({ previewFrame: null, isPreviewLoading: false });
    expect(shell.callsOf('generate_media_thumbnail')).toHaveLength(2);
  });

  it('without entries the frame is cleared and nothing is asked', async () => {
    useWatermarkStore.getState().setPreviewFrame({ src: 'asset:/old.jpg', width: 1, height: 1 });
    useWatermarkStore.getState().setPreviewLoading(true);
    renderHook(() => usePreviewFrame());
    await flush();
    expect(useWatermarkStore.getState()).toMatchObject({ previewFrame: null, isPreviewLoading: false });
    expect(shell.callsOf('generate_media_thumbnail')).toEqual([]);
  });
});

describe('the default font', () => {
  it('is resolved under the resource folder and set with the family list', async () => {
    shell.handle('plugin:path|resolve_directory', (args) => `/opt/nolu/${(args as { path: string }).path}`);
    renderHook(() => useDefaultFont());
    await act(flush);
    expect(shell.callsOf('plugin:path|resolve_directory').map((c) => c.args)).toEqual([
      { directory: 11, path: PACKAGED_FONT },
    ]);
    expect(useWatermarkStore.getState().config).toMatchObject({
      fontPath: '/opt/nolu/resources/fonts/NotoSansSC-Regular.otf',
      fontFamily: '"Watermark Noto Sans SC", "Noto Sans SC", "PingFang SC", "Microsoft YaHei", sans-serif',
    });
  });

  it('a set font path is kept', async () => {
    useWatermarkStore.getState().updateConfig({ fontPath: '/fonts/mine.ttf' });
    renderHook(() => useDefaultFont());
    await act(flush);
    expect(shell.callsOf('plugin:path|resolve_directory')).toEqual([]);
  });

  it('a failed resolution gives no path, with a warning', async () => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.handle('plugin:path|resolve_directory', () => {
      throw 'unknown path';
    });
    expect(await resolvePackagedFont(bridge)).toBe('');
    expect(warned).toHaveBeenCalled();
  });

  it('outside the desktop shell there is no path and nothing is asked', async () => {
    shell.isDesktopShell = false;
    try {
      expect(await resolvePackagedFont(bridge)).toBe('');
    } finally {
      shell.isDesktopShell = true;
    }
    expect(shell.callsOf('plugin:path|resolve_directory')).toEqual([]);
  });
});
