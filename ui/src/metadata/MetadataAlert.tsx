// The alert under the editor: a failure in the destructive style, or the saved copy with a
// button that shows it in its folder.
import { CircleAlert, CircleCheck, FolderOpen } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { revealInFolder } from '../components/revealInFolder';
import type { MetadataMessage } from './store';

export function MetadataAlert({ message }: { message: MetadataMessage }) {
  const { t } = useTranslation('metadata');
  // A new message is brought into view: the page may be scrolled, or taller than the window.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [message]);
  if (message.type === 'error') {
    return (
      <div
        ref={box}
        role="alert"
        data-testid="metadata-alert"
        data-type="error"
        className="flex gap-2 rounded-lg border border-destructive/50 px-4 py-3 text-destructive"
      >
        <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
        <div className="min-w-0">
          <p className="font-medium">{t('error')}</p>
          <p data-testid="metadata-alert-text" className="text-sm break-all">
            {message.text}
          </p>
        </div>
      </div>
    );
  }
  const { outputPath } = message;
  return (
    <div
      ref={box}
      role="alert"
      data-testid="metadata-alert"
      data-type="success"
      className="flex gap-2 rounded-lg border border-green-500/50 bg-green-50 px-4 py-3 text-green-700 dark:bg-green-950/40 dark:text-green-400"
    >
      <CircleCheck className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <p className="font-medium">{t('success')}</p>
        <p data-testid="metadata-alert-text" className="text-sm break-all">
          {message.text}
        </p>
        <button
          type="button"
          data-testid="open-folder"
          onClick={() =>
            void revealInFolder(outputPath).catch((failure) => console.error('Failed to open folder:', failure))
          }
          className="inline-flex w-fit items-center gap-1 rounded-md border border-green-500/50 px-2 py-1 text-sm"
        >
          <FolderOpen className="size-4" aria-hidden />
          {t('openFolder')}
        </button>
      </div>
    </div>
  );
}
