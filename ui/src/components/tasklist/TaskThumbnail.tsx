// The square picture of an entry: its probed thumbnail, else a plain tile with the kind's icon.
import { FileAudio, FileVideo } from 'lucide-react';
import { getTransport } from '../../shell';

export function TaskThumbnail({ path, title, kind }: { path?: string; title: string; kind: string }) {
  const Icon = kind === 'audio' ? FileAudio : FileVideo;
  return (
    <div
      className="flex size-16 shrink-0 items-center justify-center overflow-hidden rounded-md bg-muted"
      title={title}
    >
      {path ? (
        <img
          data-testid="task-thumbnail"
          src={getTransport().convertFileSrc(path)}
          alt={title}
          className="size-full object-cover"
        />
      ) : (
        <Icon className="size-6 opacity-50" aria-hidden />
      )}
    </div>
  );
}
