// The square tile of one media file: its thumbnail or kind icon, the missing and unsupported
// states, and on click the preview dialog with the player of its kind.
import { FileAudio, FileVideo, Image as ImageIcon, Loader2, PlayCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { ThumbnailOptions } from '../bridge/types';
import { AudioPreviewPlayer } from './AudioPreviewPlayer';
import { ImagePreviewViewer } from './ImagePreviewViewer';
import { PreviewDialog } from './PreviewDialog';
import { VideoPreviewPlayer } from './VideoPreviewPlayer';
import { previewKindOf, type PreviewKind } from './mediaKind';
import { useTileImage } from './useTileImage';
import { useFixedText } from '../i18n/fixedTexts';
import { useTranslation } from 'react-i18next';

export interface MediaThumbnailProps {
  path: string;
  title?: string;
  className?: string;
  thumbnailPath?: string;
  thumbnailOptions?: ThumbnailOptions;
}

function KindIcon({ kind }: { kind?: PreviewKind }) {
  if (kind === 'video') return <FileVideo className="h-8 w-8" data-testid="tile-kind-icon" />;
  if (kind === 'audio') return <FileAudio className="h-8 w-8" data-testid="tile-kind-icon" />;
  return <ImageIcon className="h-8 w-8" data-testid="tile-kind-icon" />;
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
  const fixed = useFixedText();
  const { t } = useTranslation('common');
  // A screen reader names the tile by what it opens: the title, else the file's name.
  const name = title || path.split(/[/\\]/).pop() || '';
  const { image, loading, missing, pictureFailed } = useTileImage({
    path,
    supported: !unsupported,
    thumbnailPath,
    options: thumbnailOptions,
    askWhenNone: true,
  });
  const [previewOpen, setPreviewOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  // A file found gone closes its preview.
  useEffect(() => {
    if (missing) setPreviewOpen(false);
  }, [missing]);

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
          data-testid="media-thumbnail-picture"
          src={image.src}
          alt={title}
          title={tooltip}
          onError={pictureFailed}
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
