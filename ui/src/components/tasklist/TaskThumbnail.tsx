// The square picture of an entry: its probed thumbnail, else a plain tile with the kind's icon.
// A thumbnail whose file is gone is asked for once more from the entry's input.
import { FileAudio, FileVideo } from 'lucide-react';
import { useTileImage } from '../../preview/useTileImage';

export function TaskThumbnail({
  path,
  source,
  title,
  kind,
}: {
  /** The probed thumbnail file. */
  path?: string;
  /** The entry's input, asked for again when the thumbnail fails to load. */
  source: string;
  title: string;
  kind: string;
}) {
  const Icon = kind === 'audio' ? FileAudio : FileVideo;
  const { image, pictureFailed } = useTileImage({
    path: source,
    // The probe rendered it, so the native side knows how; it decides again on a retry.
    supported: true,
    thumbnailPath: path,
    askWhenNone: false,
  });
  return (
    <div
      className="flex size-16 shrink-0 items-center justify-center overflow-hidden rounded-md bg-muted"
      title={title}
    >
      {image ? (
        <img
          data-testid="task-thumbnail"
          src={image.src}
          alt={title}
          onError={pictureFailed}
          className="size-full object-cover"
        />
      ) : (
        <Icon className="size-6 opacity-50" aria-hidden />
      )}
    </div>
  );
}
