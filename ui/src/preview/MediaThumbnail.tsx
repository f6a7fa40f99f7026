// The square tile of one media file: its thumbnail or kind icon, the missing and unsupported
// states, and on click the preview dialog with the player of its kind.
import { FileAudio, FileVideo, Image as ImageIcon, Loader2, PlayCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import type { ThumbnailOptions } from '../bridge/types';
import { fileSrc } from '../shell';
import { AudioPreviewPlayer } from './AudioPreviewPlayer';
import { ImagePreviewViewer } from './ImagePreviewViewer';
import { PreviewDialog } from './PreviewDialog';
import { VideoPreviewPlayer } from './VideoPreviewPlayer';
import { isMissingFileError, isThumbnailAbort, previewKindOf, type PreviewKind } from './mediaKind';
import { useFixedText } from '../i18n/fixedTexts';
import { useTranslation } from 'react-i18next';

export const DEFAULT_THUMBNAIL_OPTIONS = { width: 160, height: 90, fitMode: 'cover' } as const;
export const THUMBNAIL_CLEANUP_REASON = 'media-thumbnail cleanup';

export interface MediaThumbnailProps {
  path: string;
  title?: string;
  className?: string;
  thumbnailPath?: string;
  thumbnailOptions?: ThumbnailOptions;
}

interface TileImage {
  src: string;
  size?: { width: number; height: number };
}

function KindIcon({ kind }: { kind?: PreviewKind }) {
  if (kind === 'video') return <FileVideo className="h-8 w-8" />;
  if (kind === 'audio') return <FileAudio className="h-8 w-8" />;
  return <ImageIcon className="h-8 w-8" />;
}

export function MediaThumbnail({
  path,
  title = 'Media',
  className = '',
  thumbnailPath,
  thumbnailOptions,
}: MediaThumbnailProps) {
  const kind = path ? previewKindOf(path) : undefined;
  const unsupported = !!path && !kind;
  const width = thumbnailOptions?.width ?? DEFAULT_THUMBNAIL_OPTIONS.width;
  const height = thumbnailOptions?.height ?? DEFAULT_THUMBNAIL_OPTIONS.height;
  const fitMode = thumbnailOptions?.fitMode ?? DEFAULT_THUMBNAIL_OPTIONS.fitMode;
  const fixed = useFixedText();
  const { t } = useTranslation('common');
  // A screen reader names the tile by what it opens: the title, else the file's name.
  const name = title || path.split(/[/\\]/).pop() || '';
  const [image, setImage] = useState<TileImage | undefined>();
  const [loading, setLoading] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [missing, setMissing] = useState(false);

  useEffect(() => {
    if (!path || unsupported) return;
    if (thumbnailPath) {
      setImage({ src: fileSrc(thumbnailPath) });
      setMissing(false);
      setLoading(false);
      return;
    }
    const controller = new AbortController();
    const gone = () => controller.signal.aborted;
    setMissing(false);
    setLoading(true);
    CommandBridge.getInstance()
      .generateMediaThumbnail(path, { width, height, fitMode }, { signal: controller.signal })
      .then((result) => {
        if (gone()) return;
        const size = result ? { width: result.width, height: result.height } : undefined;
        if (result?.thumbnailPath) setImage({ src: fileSrc(result.thumbnailPath), size });
        else if (result?.dataUrl) setImage({ src: result.dataUrl, size });
        else setImage(undefined);
        setLoading(false);
      })
      .catch((error: unknown) => {
        if (gone() || isThumbnailAbort(error)) return;
        const message = error instanceof Error ? error.message : String(error);
        if (isMissingFileError(message)) {
          setMissing(true);
          setPreviewOpen(false);
        }
        setImage(undefined);
        setLoading(false);
      });
    return () => controller.abort(THUMBNAIL_CLEANUP_REASON);
  }, [path, unsupported, thumbnailPath, width, height, fitMode]);

  const clickable = !!path && !missing && !unsupported;
  const tooltip = image?.size ? `${title} (${image.size.width}x${image.size.height})` : title;
  const base = `relative flex aspect-square items-center justify-center overflow-hidden rounded-lg bg-slate-100 text-slate-400 dark:bg-slate-800 ${className}`;

  let content;
  if (missing) {
    content = (
      <div className="flex flex-col items-center gap-1 text-xs" data-testid="tile-missing">
        <KindIcon kind={kind} />
        <span>{fixed('文件已删除')}</span>
      </div>
    );
  } else if (unsupported) {
    content = (
      <div className="flex flex-col items-center gap-1 text-xs" data-testid="tile-unsupported">
        <ImageIcon className="h-8 w-8" />
        <span>{fixed('格式不支持')}</span>
      </div>
    );
  } else if (image) {
    content = (
      <>
        <img
          src={image.src}
          alt={title}
          title={tooltip}
          className={`h-full w-full object-cover transition-transform duration-200 ${hovered ? 'scale-110' : ''}`}
        />
        {hovered && (
          <div className="absolute inset-0 flex items-center justify-center bg-black/50 text-white">
            <PlayCircle className="h-10 w-10" />
          </div>
        )}
      </>
    );
  } else if (path) {
    content = loading ? (
      <Loader2 className="h-6 w-6 animate-spin" data-testid="tile-loading" />
    ) : (
      <KindIcon kind={kind} />
    );
  }

  return (
    <>
      <div
        className={`${base} ${clickable ? 'cursor-pointer outline-none focus-visible:ring-2 focus-visible:ring-ring' : 'cursor-default'}`}
        title={title}
        role={clickable ? 'button' : undefined}
        aria-label={clickable ? t('preview.open_file', { name, defaultValue: `Preview ${name}` }) : undefined}
        aria-disabled={!clickable}
        data-testid="media-thumbnail"
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        tabIndex={clickable ? 0 : undefined}
        onClick={() => clickable && setPreviewOpen(true)}
        onKeyDown={(event) => {
          if (!clickable || (event.key !== 'Enter' && event.key !== ' ')) return;
          event.preventDefault();
          setPreviewOpen(true);
        }}
      >
        {content}
      </div>
      <PreviewDialog open={previewOpen} onClose={() => setPreviewOpen(false)} title={title}>
        {kind === 'video' && (
          <div className="h-[70vh] w-[80vw]">
            <VideoPreviewPlayer filePath={path} autoPlay={false} />
          </div>
        )}
        {kind === 'audio' && <AudioPreviewPlayer filePath={path} title={title} autoPlay={false} />}
        {(kind === 'image' || kind === 'gif') && (
          <div className="h-[80vh] w-[80vw]">
            <ImagePreviewViewer imagePath={path} alt={title} />
          </div>
        )}
      </PreviewDialog>
    </>
  );
}
