// The compressor's footer: one ratio for every entry, the output folder, clearing the list
// (asking first while tasks run) and compressing every entry.
import { useTranslation } from 'react-i18next';
import { TaskPageFooter } from '../components/tasklist';
import { useCompressorStore } from './compressorStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { PAGE_TASK_TYPES } from '../tasks/types';
import { footerRatio, replanAtRatio } from './builders';
import { RatioSlider } from './SettingsDialog';

/** Moves every entry to the ratio `value` and keeps it for the entries added later. */
export function applyFooterRatio(value: number): void {
  const { tasks, updateGlobalConfig, updateTaskById } = useCompressorStore.getState();
  updateGlobalConfig({ args: { ratio: value, quality: value } });
  for (const task of tasks) updateTaskById(task.id, replanAtRatio(task, value));
}

export function CompressorFooter() {
  const { t } = useTranslation('task');
  const tasks = useCompressorStore((s) => s.tasks);
  const globalConfig = useCompressorStore((s) => s.globalConfig);
  const pushTasksToQueue = useCompressorStore((s) => s.pushTasksToQueue);
  const clearTasks = useCompressorStore((s) => s.clearTasks);
  return (
    <TaskPageFooter
      settings={
        <RatioSlider
          label={t('footer.quality')}
          value={footerRatio(tasks, globalConfig.args)}
          testId="footer-ratio"
          onChange={applyFooterRatio}
        />
      }
      outputLabel={t('footer.save_to')}
      // Compression runs under three task types: each is asked and cleared, and nothing else.
      clear={{
        hasRunningTasks: () => mediaTaskQueue.hasRunningTasksOfTypes(PAGE_TASK_TYPES.compressor),
        clearQueue: () => mediaTaskQueue.clearQueueOfTypes(true, PAGE_TASK_TYPES.compressor),
        clearList: clearTasks,
      }}
      submitAll={{
        label: t('footer.compress_all'),
        testId: 'start-all',
        withIcon: true,
        run: () => pushTasksToQueue(),
        failureToast: t('footer.compress_all_failed_video'),
        failureLog: 'Failed to compress all media:',
      }}
    />
  );
}
