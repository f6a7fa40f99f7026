// The live preview: the first input's frame fitted into the preview box, the watermark drawn
// where the job will put it, and dragging the mark to change its offsets.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import { useFixedText } from '../i18n/fixedTexts';
import { fileSrc } from '../shell';
import { Spinner } from '../components/Spinner';
import { useWatermarkStore, type WatermarkConfig } from './watermarkStore';
import { DEFAULT_FONT_FAMILY } from './defaultFont';
import {
  imageMarkSide,
  markOrigin,
  offsetsForPlace,
  previewBox,
  previewFontSize,
  textMarkSize,
  type Point,
  type PreviewBox,
  type Size,
} from './geometry';

/**
 * The mark's size in box pixels for the chosen type. An image mark is as wide as the size rule
 * says and as high as the picture's own proportions make it (`aspect` = height / width).
 */
export function markSize(config: WatermarkConfig, box: PreviewBox, aspect = 1): Size {
  if (config.type === 'image') {
    const side = imageMarkSide(box.width, config.size);
    const proportion = Number.isFinite(aspect) && aspect > 0 ? aspect : 1;
    return { width: side, height: Math.max(1, Math.round(side * proportion)) };
  }
  return textMarkSize(config.text, config.size, box.kx);
}

/** The thumbnail of the watermark image: only used when the picture itself cannot be shown. */
function useThumbnailSrc(path: string, side: number, wanted: boolean): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!path || !wanted) return;
    const abort = new AbortController();
    CommandBridge.getInstance()
      .getMediaThumbnailSrc(path, { width: side, height: side, fitMode: 'contain' }, { signal: abort.signal })
      .then(
        (address) => {
          if (!abort.signal.aborted) setSrc(address);
        },
        (failure: unknown) => {
          if (!abort.signal.aborted) console.error('Failed to load watermark image preview:', failure);
        },
      );
    return () => abort.abort();
  }, [path, side, wanted]);
  return src;
}

/**
 * The watermark picture itself, so its transparency and proportions show as the job will use
 * them (a thumbnail is flattened and squared). Its proportions go to `onAspect` once known.
 */
function ImageMark({ path, side, onAspect }: { path: string; side: number; onAspect: (aspect: number) => void }) {
  const [originalFailed, setOriginalFailed] = useState(false);
  const [thumbnailFailed, setThumbnailFailed] = useState(false);
  useEffect(() => {
    setOriginalFailed(false);
    setThumbnailFailed(false);
  }, [path]);
  const thumbnail = useThumbnailSrc(path, side, originalFailed);
  const src = !path ? null : originalFailed ? thumbnail : fileSrc(path);
  if (!src || thumbnailFailed) {
    return (
      <div className="flex size-full items-center justify-center bg-blue-500 text-xs font-bold text-white">IMG</div>
    );
  }
  return (
    <img
      src={src}
      alt="Watermark preview"
      draggable={false}
      data-testid="watermark-image"
      onLoad={(event) => {
        const { naturalWidth, naturalHeight } = event.currentTarget;
        if (!originalFailed && naturalWidth > 0 && naturalHeight > 0) onAspect(naturalHeight / naturalWidth);
      }}
      onError={() => (originalFailed ? setThumbnailFailed(true) : setOriginalFailed(true))}
      className="size-full object-contain"
    />
  );
}

function TextMark({ config, box }: { config: WatermarkConfig; box: PreviewBox }) {
  return (
    <span
      className="whitespace-nowrap font-normal text-white"
      style={{
        fontSize: previewFontSize(config.size, box.kx),
        fontFamily: config.fontFamily || DEFAULT_FONT_FAMILY,
        lineHeight: 1,
        display: 'block',
        textShadow: '0 1px 3px rgba(0, 0, 0, 0.45)',
      }}
    >
      {config.text}
    </span>
  );
}

/** Moves the mark with the pointer from a press on it until the release, anywhere in the window. */
function useMarkDrag(box: PreviewBox, mark: Size, boxRef: RefObject<HTMLDivElement | null>) {
  const grab = useRef<Point | null>(null);
  const [dragging, setDragging] = useState(false);
  const latest = useRef({ box, mark });
  latest.current = { box, mark };

  useEffect(() => {
    if (!dragging) return;
    const move = (event: PointerEvent) => {
      const area = boxRef.current?.getBoundingClientRect();
      if (!area || !grab.current) return;
      const { config, updateConfig } = useWatermarkStore.getState();
      const place = { x: event.clientX - area.left - grab.current.x, y: event.clientY - area.top - grab.current.y };
      const offsets = offsetsForPlace(config.position, latest.current.box, latest.current.mark, place);
      updateConfig({ offsetX: offsets.x, offsetY: offsets.y });
    };
    const release = () => {
      grab.current = null;
      setDragging(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
    };
  }, [dragging, boxRef]);

  /** The grab point is taken from the unrotated box, so a rotated mark drags the same way. */
  const start = (event: ReactPointerEvent, origin: Point) => {
    const area = boxRef.current?.getBoundingClientRect();
    if (!area) return;
    event.preventDefault();
    grab.current = { x: event.clientX - area.left - origin.x, y: event.clientY - area.top - origin.y };
    setDragging(true);
  };
  return { dragging, start };
}

export function WatermarkPreview({ onFrameError }: { onFrameError?: () => void }) {
  const config = useWatermarkStore((s) => s.config);
  const frame = useWatermarkStore((s) => s.previewFrame);
  const loading = useWatermarkStore((s) => s.isPreviewLoading);
  const boxRef = useRef<HTMLDivElement>(null);

  const fixed = useFixedText();
  const [imageAspect, setImageAspect] = useState<{ path: string; aspect: number } | null>(null);
  const aspect = imageAspect && imageAspect.path === config.imagePath ? imageAspect.aspect : 1;
  const box = previewBox(frame);
  const mark = markSize(config, box, aspect);
  const origin = markOrigin(config.position, box, mark, { x: config.offsetX, y: config.offsetY });
  const drag = useMarkDrag(box, mark, boxRef);

  return (
    <div data-preview-area className="flex min-h-0 flex-1 items-center justify-center p-4">
      <div
        ref={boxRef}
        data-testid="watermark-preview"
        className="relative shrink-0 overflow-hidden rounded-lg bg-black/80 select-none"
        style={{ width: box.width, height: box.height }}
      >
        {frame ? (
          <img
            src={frame.src}
            alt="Video first frame"
            draggable={false}
            onError={onFrameError}
            data-testid="watermark-frame"
            className="absolute inset-0 size-full"
          />
        ) : (
          <div className="absolute inset-0 flex items-center justify-center text-sm text-white/70">
            {fixed(loading ? '加载预览帧中...' : '暂无预览帧')}
          </div>
        )}
        <div
          data-testid="watermark-mark"
          data-dragging={drag.dragging ? 'true' : 'false'}
          onPointerDown={(event) => drag.start(event, origin)}
          className={`absolute flex items-center justify-center ${drag.dragging ? 'cursor-grabbing' : 'cursor-grab'}`}
          style={{
            left: origin.x,
            top: origin.y,
            width: mark.width,
            height: mark.height,
            opacity: config.opacity / 100,
            transform: `rotate(${config.rotation}deg)`,
            touchAction: 'none',
          }}
        >
          {config.type === 'image' ? (
            <ImageMark
              path={config.imagePath}
              side={mark.width}
              onAspect={(value) => setImageAspect({ path: config.imagePath, aspect: value })}
            />
          ) : (
            <TextMark config={config} box={box} />
          )}
        </div>
        {loading ? (
          <div data-testid="preview-loading" className="absolute inset-0 flex items-center justify-center bg-black/50">
            <Spinner />
          </div>
        ) : null}
      </div>
    </div>
  );
}
