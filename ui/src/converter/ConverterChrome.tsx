// The converter's toolbar clear button and its footer: the page-wide target format, the
// output folder and "Convert All".
import { Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { OutputFolderPicker } from '../components/tasklist';
import { useConverterStore } from '../tasks/converterStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { FormatSelectorPopover } from './FormatSelector';
import { FOOTER_RECENTS_KEY } from './recents';

/** Empties the list at once when nothing runs or waits; otherwise asks, then stops everything. */
export function ConverterClearButton() {
  const { t } = useTranslation('task');
  const clearTasks = useConverterStore((s) => s.clearTasks);
  const [confirming, setConfirming] = useState(false);

  const clear = async () => {
    let running: boolean;
    try {
      running = await mediaTaskQueue.hasRunningTasksByType();
    } catch (failure) {
      console.error('Failed to check running tasks:', failure);
      return;
    }
    if (running) {
      setConfirming(true);
      return;
    }
    clearTasks();
    void mediaTaskQueue.clearQueueByType(true).catch((failure) => console.error('Failed to clear the queue:', failure));
  };

  const confirm = async () => {
    try {
      await mediaTaskQueue.clearQueueByType(true);
    } catch (failure) {
      console.error('Failed to clear the queue:', failure);
      return;
    }
    clearTasks();
    setConfirming(false);
  };

  return (
    <div className="relative">
      <button type="button" data-testid="clear-tasks" aria-label={t('footer.confirm_delete_title')} onClick={() => void clear()} className="rounded-md border p-2 text-destructive">
        <Trash2 className="size-4" aria-hidden />
      </button>
      {confirming ? (
        <div role="alertdialog" data-testid="clear-confirm" className="absolute top-full right-0 z-30 mt-2 w-72 rounded-lg border bg-card p-3 shadow">
          <p className="font-semibold">{t('footer.confirm_delete_title')}</p>
          <p className="mb-3 text-sm opacity-80">{t('footer.confirm_delete_desc')}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md border px-2 py-1 text-sm" onClick={() => setConfirming(false)}>
              {t('common.cancel')}
            </button>
            <button type="button" data-testid="clear-confirm-ok" className="rounded-md bg-destructive px-2 py-1 text-sm text-white" onClick={() => void confirm()}>
              {t('footer.confirm_delete')}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function ConverterFooter() {
  const { t } = useTranslation('task');
  const globalConfig = useConverterStore((s) => s.globalConfig);
  const updateGlobalConfig = useConverterStore((s) => s.updateGlobalConfig);
  const pushTasksToQueue = useConverterStore((s) => s.pushTasksToQueue);

  // Queued, processing and unsupported entries are left out by the store.
  const convertAll = async () => {
    try {
      await pushTasksToQueue();
    } catch (failure) {
      toast.error(t('footer.convert_all_failed_video'));
      console.error('Failed to convert media:', failure);
    }
  };

  return (
    <footer className="flex items-end justify-between gap-4 border-t px-4 py-3">
      <div className="flex flex-col gap-1 text-sm">
        {t('footer.target_format')}
        <FormatSelectorPopover config={globalConfig} onChange={updateGlobalConfig} recentsKey={FOOTER_RECENTS_KEY} />
      </div>
      <div className="flex flex-col gap-1 text-sm">
        {t('footer.save_to')}
        <OutputFolderPicker />
      </div>
      <button type="button" data-testid="convert-all" onClick={() => void convertAll()} className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground">
        {t('footer.convert_all')}
      </button>
    </footer>
  );
}
