// The picture of a file's tile: the thumbnail it was given, else one asked for. The native
// cache removes a thumbnail's file when the entry is evicted or expires, so a tile that keeps
// an old address meets a file that is gone: a picture that fails to load asks for its
// thumbnail once more, and after a second failure the tile shows the kind's icon, never a
// broken image.
import { useCallback, useEffect, useState } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import type { ThumbnailOptions } from '../bridge/types';
import { fileSrc } from '../shell';
import { isMissingFileError, isThumbnailAbort } from './mediaKind';

export const DEFAULT_THUMBNAIL_OPTIONS = { width: 160, height: 90, fitMode: 'cover' } as const;
export const THUMBNAIL_CLEANUP_REASON = 'media-thumbnail cleanup';
/** Failed loads of one picture after which the tile stops asking. */
export const PICTURE_ATTEMPTS = 2;

export interface TileImage {
  src: string;
  size?: { width: number; height: number };
}

export interface TileImageRequest {
  /** The media file; empty or unsupported means no picture at all. */
  path: string;
  supported: boolean;
  /** A thumbnail already rendered for this file (a media card's). */
  thumbnailPath?: string;
  options?: ThumbnailOptions;
  /** Whether to ask for a thumbnail when none was given (a picture that failed always asks). */
  askWhenNone: boolean;
}

export interface TileImageState {
  image?: TileImage;
  loading: boolean;
  /** The file itself is gone. */
  missing: boolean;
  /** The `error` handler of the tile's picture. */
  pictureFailed: () => void;
}

/**
 * The address of a thumbnail asked for again: the same file name as before, so the query keeps
 * the web view from answering with the failed load it remembers.
 */
export function reloadedSrc(src: string): string {
  if (src.startsWith('data:')) return src;
  return `${src}${src.includes('?') ? '&' : '?'}reload=1`;
}

export function useTileImage({
  path,
  supported,
  thumbnailPath,
  options,
  askWhenNone,
}: TileImageRequest): TileImageState {
  const width = options?.width ?? DEFAULT_THUMBNAIL_OPTIONS.width;
  const height = options?.height ?? DEFAULT_THUMBNAIL_OPTIONS.height;
  const fitMode = options?.fitMode ?? DEFAULT_THUMBNAIL_OPTIONS.fitMode;
  const [image, setImage] = useState<TileImage | undefined>();
  const [loading, setLoading] = useState(false);
  const [missing, setMissing] = useState(false);
  // Failed loads count for one set of inputs; new inputs start again from none.
  const inputs = JSON.stringify([path, thumbnailPath ?? null, width, height, fitMode]);
  const [failures, setFailures] = useState({ inputs, count: 0 });
  const failed = failures.inputs === inputs ? failures.count : 0;
  const reload = failed > 0;
  const enabled = !!path && supported;

  useEffect(() => {
    if (!enabled) return;
    if (!reload && thumbnailPath) {
      setImage({ src: fileSrc(thumbnailPath) });
      setMissing(false);
      setLoading(false);
      return;
    }
    if (!reload && !askWhenNone) {
      setImage(undefined);
      return;
    }
    const controller = new AbortController();
    const gone = () => controller.signal.aborted;
    const address = (src: string) => (reload ? reloadedSrc(src) : src);
    setMissing(false);
    setLoading(true);
    setImage(undefined);
    CommandBridge.getInstance()
      .generateMediaThumbnail(path, { width, height, fitMode }, { signal: controller.signal })
      .then((result) => {
        if (gone()) return;
        const size = result ? { width: result.width, height: result.height } : undefined;
        if (result?.thumbnailPath) setImage({ src: address(fileSrc(result.thumbnailPath)), size });
        else if (result?.dataUrl) setImage({ src: result.dataUrl, size });
        else setImage(undefined);
        setLoading(false);
      })
      .catch((error: unknown) => {
        if (gone() || isThumbnailAbort(error)) return;
        const message = error instanceof Error ? error.message : String(error);
        if (isMissingFileError(message)) setMissing(true);
        setImage(undefined);
        setLoading(false);
      });
    return () => controller.abort(THUMBNAIL_CLEANUP_REASON);
  }, [enabled, path, thumbnailPath, width, height, fitMode, reload, askWhenNone]);

  const pictureFailed = useCallback(
    () => setFailures((f) => ({ inputs, count: (f.inputs === inputs ? f.count : 0) + 1 })),
    [inputs],
  );
  return { image: failed >= PICTURE_ATTEMPTS ? undefined : image, loading, missing, pictureFailed };
}
