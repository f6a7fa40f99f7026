// The converter's toolbar clear button and its footer: the page-wide target format, the
// output folder and "Convert All".
import { useTranslation } from 'react-i18next';
import { ClearTasksButton, TaskPageFooter } from '../components/tasklist';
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
  return (
    <TaskPageFooter
      stacked
      settingsLabel={t('footer.target_format')}
      settings={<FormatSelectorPopover config={globalConfig} onChange={updateGlobalConfig} recentsKey={FOOTER_RECENTS_KEY} />}
      outputLabel={t('footer.save_to')}
      submitAll={{
        label: t('footer.convert_all'),
        testId: 'convert-all',
        // Queued, processing and unsupported entries are left out by the store.
        run: () => pushTasksToQueue(),
        failureToast: t('footer.convert_all_failed_video'),
        failureLog: 'Failed to convert media:',
      }}
    />
  );
}
