// The bar under the preview: the file count and the settings popover (above the bar, at its
// right end), the output folder, Reselect and Start; while tasks run, their progress and Cancel.
import { Settings2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Popover } from '../components/overlays';
import { OutputFolderPicker } from '../components/tasklist';
import type { TaskItem } from '../tasks/types';
import { useWatermarkStore } from './watermarkStore';
import { WatermarkSettingsPanel } from './WatermarkSettingsPanel';

/** The mean progress over all entries: finished counts 100, processing its progress, others 0. */
export function batchProgress(entries: TaskItem[]): number {
  if (entries.length === 0) return 0;
  const total = entries.reduce(
    (sum, entry) => sum + (entry.status === 'finished' ? 100 : entry.status === 'processing' ? entry.progress : 0),
    0,
  );
  return Math.min(100, Math.max(0, total / entries.length));
}

export interface WatermarkToolbarProps {
  onStart: () => void;
  onCancel: () => Promise<void>;
  onReselect: () => void;
}

function SettingsPopover({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation('watermark');
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      side="top"
      align="start"
      sideOffset={12}
      label={t('settings.title')}
      className="z-30 max-h-[70vh] w-[20rem] overflow-y-auto rounded-xl border bg-popover p-4 text-popover-foreground shadow-lg"
      trigger={
        <button
          type="button"
          data-testid="watermark-settings"
          aria-label={t('settings.title')}
          disabled={disabled}
          className="inline-flex items-center rounded-md border p-2 disabled:opacity-50"
        >
          <Settings2 className="size-4" aria-hidden />
        </button>
      }
    >
      <WatermarkSettingsPanel />
    </Popover>
  );
}

function RunningSummary({ entries, onCancel }: { entries: TaskItem[]; onCancel: () => Promise<void> }) {
  const { t } = useTranslation('watermark');
  const [cancelling, setCancelling] = useState(false);
  const processingCount = entries.filter((e) => e.status === 'processing').length;
  const finishedCount = entries.filter((e) => e.status === 'finished').length;
  const cancel = async () => {
    setCancelling(true);
    try {
      await onCancel();
    } finally {
      setCancelling(false);
    }
  };
  return (
    <>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="text-sm" data-testid="processing-summary">
          {t('toolbar.processingSummary', { processingCount, selectedCount: entries.length, finishedCount })}
        </span>
        <div className="h-2 w-full max-w-md overflow-hidden rounded-full bg-secondary">
          <div
            data-testid="batch-progress"
            className="h-full bg-primary transition-[width]"
            style={{ width: `${batchProgress(entries)}%` }}
          />
        </div>
      </div>
      <button
        type="button"
        data-testid="cancel-processing"
        disabled={cancelling}
        onClick={() => void cancel()}
        className="rounded-md border px-3 py-2 text-sm disabled:opacity-50"
      >
        {cancelling ? t('toolbar.cancelling') : t('toolbar.cancelProcessing')}
      </button>
    </>
  );
}

export function WatermarkToolbar({ onStart, onCancel, onReselect }: WatermarkToolbarProps) {
  const { t } = useTranslation('watermark');
  const { t: tt } = useTranslation('task');
  const entries = useWatermarkStore((s) => s.queueTasks);
  const running = entries.some((e) => e.status === 'processing');
  const none = entries.length === 0;
  return (
    <footer
      data-testid="watermark-toolbar"
      className="relative flex items-center justify-between gap-3 border-t px-4 py-3"
    >
      {running ? (
        <RunningSummary entries={entries} onCancel={onCancel} />
      ) : (
        <>
          <div className="flex items-center gap-2 text-sm">
            <span data-testid="selected-count">{t('toolbar.selectedCount', { count: entries.length })}</span>
            <SettingsPopover disabled={none} />
            {/* The one output folder of every page, shown here too: this page writes into it. */}
            <span className="ml-2 opacity-80">{tt('footer.save_to')}</span>
            <OutputFolderPicker />
          </div>
          <div className="flex items-center gap-2">
            <button
              type="button"
              data-testid="reselect"
              disabled={none}
              onClick={onReselect}
              className="rounded-md border px-3 py-2 text-sm disabled:opacity-50"
            >
              {t('toolbar.reselect')}
            </button>
            <button
              type="button"
              data-testid="start-task"
              disabled={none}
              onClick={onStart}
              className="rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground disabled:opacity-50"
            >
              {t('toolbar.startTask')}
            </button>
          </div>
        </>
      )}
    </footer>
  );
}
