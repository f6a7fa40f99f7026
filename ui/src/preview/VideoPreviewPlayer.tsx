// A local video in the web view's own element; the loader decides how it gets there.
import { useEffect, useRef, useState } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import { fileSrc } from '../shell';
import { VideoLoader } from './VideoLoader';

export interface VideoPreviewPlayerProps {
  filePath: string;
  className?: string;
  autoPlay?: boolean;
  showControls?: boolean;
}

interface ReloadRequest {
  token: number;
  start: number;
}

function newLoader(video: HTMLVideoElement, view: ConstructorParameters<typeof VideoLoader>[2]): VideoLoader {
  return new VideoLoader(
    video,
    {
      bridge: CommandBridge.getInstance(),
      mediaUrl: (path) => fileSrc(path, 'media'),
      fetch: (input, init) => fetch(input, init),
      MediaSource: typeof window !== 'undefined' && 'MediaSource' in window ? window.MediaSource : undefined,
    },
    view,
  );
}

export function VideoPreviewPlayer({
  filePath,
  className = '',
  autoPlay = false,
  showControls = true,
}: VideoPreviewPlayerProps) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const loaderRef = useRef<VideoLoader | undefined>(undefined);
  const [error, setError] = useState('');
  const [aspectRatio, setAspectRatio] = useState(16 / 9);
  const [reload, setReload] = useState<ReloadRequest>({ token: 0, start: 0 });
  const hasFile = !!filePath && filePath !== 'undefined';

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    const loader = newLoader(video, {
      setError,
      setAspectRatio,
      requestReload: (start) => setReload((r) => ({ token: r.token + 1, start })),
    });
    loaderRef.current = loader;
    return () => {
      loaderRef.current = undefined;
      loader.dispose();
    };
  }, [hasFile]);

  useEffect(() => {
    const loader = loaderRef.current;
    if (!loader) return;
    return loader.load(filePath, reload.start, autoPlay);
    // autoPlay is read when a load starts; changing it alone does not restart playback.
  }, [filePath, reload, hasFile]);

  if (!hasFile) {
    return (
      <div
        className={`flex aspect-video items-center justify-center rounded-lg bg-black/80 text-sm text-white/70 ${className}`}
      >
        No video selected
      </div>
    );
  }
  const wide = aspectRatio >= 1;
  return (
    <div
      className={`relative flex h-full w-full items-center justify-center bg-black ${className}`}
      data-testid="video-preview"
    >
      {error && (
        <div
          className="absolute top-2 left-2 right-2 z-10 rounded bg-red-600/85 px-3 py-1.5 text-xs text-white"
          role="alert"
          data-testid="video-error"
        >
          {error}
        </div>
      )}
      <div
        className={wide ? 'w-full' : 'h-full'}
        style={{ aspectRatio: String(aspectRatio), maxWidth: '100%', maxHeight: '100%' }}
      >
        <video
          ref={videoRef}
          className="h-full w-full object-contain"
          controls={showControls}
          playsInline
          preload="metadata"
        />
      </div>
    </div>
  );
}
