// The compressor's footer: one ratio for every entry, the output folder, clearing the list
// (asking first while tasks run) and compressing every entry.
import { Play } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { ClearTasksButton, OutputFolderPicker } from '../components/tasklist';
import { useCompressorStore } from './compressorStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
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

  const compressAll = async () => {
    try {
      await pushTasksToQueue();
    } catch (failure) {
      toast.error(t('footer.compress_all_failed_video'));
      console.error('Failed to compress all media:', failure);
    }
  };

  return (
    <footer className="flex items-center justify-between gap-3 border-t px-4 py-3">
      <RatioSlider label={t('footer.quality')} value={footerRatio(tasks, globalConfig.args)} testId="footer-ratio" onChange={applyFooterRatio} />
      <div className="flex items-center gap-2 text-sm">
        {t('footer.save_to')}
        <OutputFolderPicker />
      </div>
      <div className="flex items-center gap-2">
        {/* Compression runs under three task types, so the queue is asked and cleared without one. */}
        <ClearTasksButton
          hasRunningTasks={() => mediaTaskQueue.hasRunningTasksByType()}
          clearQueue={() => mediaTaskQueue.clearQueueByType(true)}
          clearList={clearTasks}
        />
        <button type="button" data-testid="start-all" onClick={() => void compressAll()} className="inline-flex items-center gap-1 rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground">
          <Play className="size-4" aria-hidden />
          {t('footer.compress_all')}
        </button>
      </div>
    </footer>
  );
}
