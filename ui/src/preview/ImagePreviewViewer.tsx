// An image with zoom, rotation, pan (while enlarged) and full screen.
import { Maximize, Minimize, RotateCw, ZoomIn, ZoomOut } from 'lucide-react';
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { useFixedText } from '../i18n/fixedTexts';
import { fileSrc } from '../shell';
import { MAX_ZOOM, MIN_ZOOM, imageTransform, rotateQuarter, zoomByWheel, zoomIn, zoomOut } from './imageView';

export interface ImagePreviewViewerProps {
  imagePath: string;
  alt?: string;
  className?: string;
}

export const MISSING_IMAGE = '/images/img_404.jpg';

export function imageSource(path: string): string {
  if (!path) return MISSING_IMAGE;
  return path.startsWith('data:') ? path : fileSrc(path);
}

export function ImagePreviewViewer({ imagePath, alt = 'Image', className = '' }: ImagePreviewViewerProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const fixed = useFixedText();
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const dragOrigin = useRef({ x: 0, y: 0 });
  const [fullScreen, setFullScreen] = useState(false);

  useEffect(() => {
    const follow = () => setFullScreen(document.fullscreenElement === containerRef.current && !!containerRef.current);
    document.addEventListener('fullscreenchange', follow);
    return () => document.removeEventListener('fullscreenchange', follow);
  }, []);

  // React's wheel listener is passive; the page must not scroll while zooming.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => zoomByWheel(z, e.deltaY));
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, []);

  const reset = () => {
    setZoom(1);
    setPan({ x: 0, y: 0 });
  };
  const toggleFullScreen = async () => {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await containerRef.current?.requestFullscreen();
    } catch (error) {
      console.error('全屏切换失败:', error);
    }
  };
  const onPointerDown = (e: PointerEvent) => {
    if (zoom <= 1) return;
    setDragging(true);
    dragOrigin.current = { x: e.clientX - pan.x, y: e.clientY - pan.y };
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!dragging || zoom <= 1) return;
    setPan({ x: e.clientX - dragOrigin.current.x, y: e.clientY - dragOrigin.current.y });
  };
  const endDrag = () => setDragging(false);
  const button = 'rounded-md p-1.5 text-white hover:bg-white/20 disabled:opacity-40';

  return (
    <div
      ref={containerRef}
      className={`relative flex h-full min-h-[60vh] w-full flex-col bg-black/90 ${className}`}
      data-testid="image-preview"
    >
      <div className="absolute top-2 right-2 z-10 flex items-center gap-1 rounded-lg bg-black/60 px-2 py-1">
        <button
          type="button"
          aria-label={fixed('缩小')}
          title={fixed('缩小')}
          className={button}
          disabled={zoom <= MIN_ZOOM}
          onClick={() => setZoom(zoomOut)}
        >
          <ZoomOut size={18} />
        </button>
        <button
          type="button"
          aria-label={fixed('重置')}
          title={fixed('重置')}
          className={`${button} text-xs`}
          onClick={reset}
        >
          1:1
        </button>
        <button
          type="button"
          aria-label={fixed('放大')}
          title={fixed('放大')}
          className={button}
          disabled={zoom >= MAX_ZOOM}
          onClick={() => setZoom(zoomIn)}
        >
          <ZoomIn size={18} />
        </button>
        <button
          type="button"
          aria-label={fixed('旋转')}
          title={fixed('旋转')}
          className={button}
          onClick={() => setRotation(rotateQuarter)}
        >
          <RotateCw size={18} />
        </button>
        <button
          type="button"
          aria-label={fixed(fullScreen ? '退出全屏' : '全屏')}
          title={fixed(fullScreen ? '退出全屏' : '全屏')}
          className={button}
          onClick={() => void toggleFullScreen()}
        >
          {fullScreen ? <Minimize size={18} /> : <Maximize size={18} />}
        </button>
      </div>
      <div
        ref={areaRef}
        className="flex flex-1 items-center justify-center overflow-hidden select-none"
        style={{ cursor: zoom > 1 ? (dragging ? 'grabbing' : 'grab') : 'default' }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerLeave={endDrag}
        onDoubleClick={() => {
          reset();
          setRotation(0);
        }}
        data-testid="image-area"
      >
        <img
          src={imageSource(imagePath)}
          alt={alt}
          draggable={false}
          className="max-h-full max-w-full object-contain"
          style={{
            transform: imageTransform(pan, zoom, rotation),
            transition: dragging ? 'none' : 'transform 200ms ease',
          }}
        />
      </div>
      {zoom !== 1 && (
        <div
          className="absolute bottom-2 left-2 rounded bg-black/60 px-2 py-0.5 text-xs text-white"
          data-testid="image-zoom"
        >
          {Math.round(zoom * 100)}%
        </div>
      )}
    </div>
  );
}
