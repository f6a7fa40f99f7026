// The frame the preview draws the watermark on: a thumbnail of the first entry's input at
// the source's width (the native side derives the height and caps the render at 720p). The
// native cache deletes a thumbnail's file when its entry expires, so a frame that fails to
// load is asked for once more; after a second failure the preview shows no frame.
import { useCallback, useEffect, useState } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import type { ThumbnailResult } from '../bridge/types';
import { reloadedSrc } from '../preview/useTileImage';
import { fileSrc } from '../shell';
import { useWatermarkStore, type WatermarkPreviewFrame } from './watermarkStore';

export const PREVIEW_FRAME_OPTIONS = { width: 1920 } as const;

/** The frame of a thumbnail answer: its file's address, else its data address; sizes are the source's. */
export function frameOf(result: ThumbnailResult | null): WatermarkPreviewFrame | null {
  if (!result) return null;
  const src = result.thumbnailPath ? fileSrc(result.thumbnailPath) : result.dataUrl;
  if (!src) return null;
  return { src, width: result.sourceWidth || result.width, height: result.sourceHeight || result.height };
}

/**
 * Loads the frame whenever the first input changes; a change or leaving aborts the request.
 * Answers the `error` handler of the frame's picture.
 */
export function usePreviewFrame(): () => void {
  const firstPath = useWatermarkStore((s) => s.queueTasks[0]?.args.input_path);
  const [failures, setFailures] = useState({ path: firstPath, count: 0 });
  const failed = failures.path === firstPath ? failures.count : 0;
  const reload = failed > 0;
  useEffect(() => {
    const { setPreviewFrame, setPreviewLoading } = useWatermarkStore.getState();
    if (!firstPath) {
      setPreviewFrame(null);
      setPreviewLoading(false);
      return;
    }
    const abort = new AbortController();
    // The failed picture goes while its replacement is on the way.
    if (reload) setPreviewFrame(null);
    setPreviewLoading(true);
    CommandBridge.getInstance()
      .generateMediaThumbnail(firstPath, { ...PREVIEW_FRAME_OPTIONS }, { signal: abort.signal })
      .then(
        (result) => {
          if (abort.signal.aborted) return;
          const frame = frameOf(result);
          setPreviewFrame(frame && reload ? { ...frame, src: reloadedSrc(frame.src) } : frame);
        },
        (failure: unknown) => {
          if (abort.signal.aborted) return;
          console.error('Failed to load watermark preview frame:', failure);
          setPreviewFrame(null);
        },
      )
      .finally(() => {
        if (!abort.signal.aborted) setPreviewLoading(false);
      });
    return () => abort.abort();
  }, [firstPath, reload]);

  useEffect(() => {
    if (failed > 1) useWatermarkStore.getState().setPreviewFrame(null);
  }, [failed]);

  return useCallback(
    () => setFailures((f) => ({ path: firstPath, count: (f.path === firstPath ? f.count : 0) + 1 })),
    [firstPath],
  );
}
