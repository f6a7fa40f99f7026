// Rows of entries still being probed, and of entries whose probe failed. Both fill the slot a
// row stands in (a list's slots are as high as its tallest row), so no empty band is left
// below a short row.
import { RotateCcw, Trash2, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { refusalKey } from '../../bridge/bridgeError';
import { useFixedText } from '../../i18n/fixedTexts';
import { lastSegment } from '../../lib/path';

export function TaskSkeletonRow() {
  return (
    <div data-testid="task-skeleton" className="flex h-full animate-pulse items-center gap-3 rounded-xl border p-3">
      <div className="size-16 rounded-md bg-muted" />
      <div className="flex flex-1 flex-col gap-2">
        <div className="h-3 w-1/2 rounded bg-muted" />
        <div className="h-3 w-1/3 rounded bg-muted" />
      </div>
      <div className="h-5 w-14 rounded-full bg-muted" />
      {[0, 1, 2].map((i) => (
        <div key={i} className="h-7 w-10 rounded bg-muted" />
      ))}
    </div>
  );
}

export interface TaskLoadErrorRowProps {
  error: string;
  /** The file that failed, named so the user knows which one it was. */
  path?: string;
  onRetry: () => void;
  onDelete: () => void;
}

export function TaskLoadErrorRow({ error, path, onRetry, onDelete }: TaskLoadErrorRowProps) {
  const { t } = useTranslation('task');
  const fixed = useFixedText();
  const name = path ? lastSegment(path) : '';
  // A refusal the page words (a picture too large to open) reads as its sentence, the native
  // text below it as the detail; any other text is shown as it came.
  const key = refusalKey(error);
  const sentence = key ? t(`bridge_failure.${key}`, { ns: 'common', defaultValue: '' }) : '';
  return (
    <div
      data-testid="task-load-error"
      className="flex h-full items-center gap-3 rounded-xl border border-destructive/40 p-3"
    >
      <TriangleAlert className="size-6 text-destructive" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="font-semibold">
          {fixed('加载失败')}
          {name ? (
            <span data-testid="task-load-error-name" className="ml-2 font-normal" title={path}>
              {name}
            </span>
          ) : null}
        </span>
        {sentence ? (
          <span data-testid="task-load-error-sentence" className="truncate text-sm" title={sentence}>
            {sentence}
          </span>
        ) : null}
        <span
          data-testid="failure-detail"
          className={`truncate opacity-70 ${sentence ? 'text-xs' : 'text-sm'}`}
          title={error}
        >
          {error}
        </span>
      </div>
      <button
        type="button"
        title={t('actions.retry', { defaultValue: fixed('重试') })}
        aria-label={t('actions.retry', { defaultValue: fixed('重试') })}
        onClick={onRetry}
      >
        <RotateCcw className="size-4" aria-hidden />
      </button>
      <button type="button" title={t('actions.delete')} aria-label={t('actions.delete')} onClick={onDelete}>
        <Trash2 className="size-4" aria-hidden />
      </button>
    </div>
  );
}
