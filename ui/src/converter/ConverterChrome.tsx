// The converter's toolbar clear button and its footer: the page-wide target format, the
// output folder and "Convert All".
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { ClearTasksButton, OutputFolderPicker } from '../components/tasklist';
import { useConverterStore } from './converterStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { FormatSelectorPopover } from './FormatSelector';
import { FOOTER_RECENTS_KEY } from './recents';

/** Empties the list at once when nothing runs or waits; otherwise asks, then stops everything. */
export function ConverterClearButton() {
  const clearTasks = useConverterStore((s) => s.clearTasks);
  return (
    <ClearTasksButton
      placement="below"
      hasRunningTasks={() => mediaTaskQueue.hasRunningTasksByType()}
      clearQueue={() => mediaTaskQueue.clearQueueByType(true)}
      clearList={clearTasks}
    />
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
