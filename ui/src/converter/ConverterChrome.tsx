// The converter's toolbar clear button and its footer: the page-wide target format, the
// output folder and "Convert All".
import { useTranslation } from 'react-i18next';
import { ClearTasksButton, TaskPageFooter } from '../components/tasklist';
import { useConverterStore } from './converterStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { FormatSelectorPopover, type SelectorChangeCause } from './FormatSelector';
import { FOOTER_RECENTS_KEY } from './recents';
import { categoryOfTaskType, formatChoice, type SelectorChange } from './builder';
import { changeEntrySelector } from './ConverterTaskCard';
import { PAGE_TASK_TYPES, type TaskStatus } from '../tasks/types';
import type { FormatEntry } from '../catalog';

/** Entries the footer's format leaves as they are: their task is on its way or done. */
const KEPT: TaskStatus[] = ['queued', 'processing', 'finished'];

/**
 * The footer's target format, chosen by the user, becomes the target of every listed entry
 * whose target was not set by hand (each keeps its own tracks and sizes, as its own selector
 * would); entries added later start from it as well.
 */
export function applyFooterChange(change: SelectorChange, cause: SelectorChangeCause): void {
  const store = useConverterStore.getState();
  store.updateGlobalConfig(change);
  const format = change.args?.format;
  if (!cause.byUser || typeof format !== 'string' || !format) return;
  const category = categoryOfTaskType(change.taskType);
  for (const entry of store.tasks) {
    if (entry.targetSetByHand || KEPT.includes(entry.status)) continue;
    const choice = formatChoice({ id: format as FormatEntry['id'], category }, { activeCategory: entry.activeCategory, taskType: entry.taskType, args: entry.args });
    changeEntrySelector(entry.id, { activeCategory: category, ...choice });
  }
}

/** Empties the list at once when none of its conversions runs or waits; otherwise asks, then stops them. */
export function ConverterClearButton() {
  const clearTasks = useConverterStore((s) => s.clearTasks);
  return (
    <ClearTasksButton
      placement="below"
      hasRunningTasks={() => mediaTaskQueue.hasRunningTasksOfTypes(PAGE_TASK_TYPES.converter)}
      clearQueue={() => mediaTaskQueue.clearQueueOfTypes(true, PAGE_TASK_TYPES.converter)}
      clearList={clearTasks}
    />
  );
}

export function ConverterFooter() {
  const { t } = useTranslation('task');
  const globalConfig = useConverterStore((s) => s.globalConfig);
  const pushTasksToQueue = useConverterStore((s) => s.pushTasksToQueue);
  return (
    <TaskPageFooter
      stacked
      settingsLabel={t('footer.target_format')}
      settings={<FormatSelectorPopover config={globalConfig} onChange={applyFooterChange} recentsKey={FOOTER_RECENTS_KEY} />}
      outputLabel={t('footer.save_to')}
      submitAll={{
        label: t('footer.convert_all'),
        testId: 'convert-all',
        // Queued, processing, finished and unsupported entries are left out by the store.
        run: () => pushTasksToQueue(),
        failureToast: t('footer.convert_all_failed_video'),
        failureLog: 'Failed to convert media:',
      }}
    />
  );
}
