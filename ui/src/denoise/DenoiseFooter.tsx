// The noise reduction footer: the page-wide settings (saved onto every entry), the output
// folder, clearing the page's tasks and starting every entry.
import { useTranslation } from 'react-i18next';
import { TaskPageFooter } from '../components/tasklist';
import { useDenoiseStore } from './denoiseStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { DenoiseSettingsDialog, filterOf } from './DenoiseSettingsDialog';

const DENOISE_TYPE = 'convert-denoise';

export function DenoiseFooter() {
  const { t } = useTranslation('task');
  const globalConfig = useDenoiseStore((s) => s.globalConfig);
  const updateGlobalConfig = useDenoiseStore((s) => s.updateGlobalConfig);
  const applyConfigToAllTasks = useDenoiseStore((s) => s.applyConfigToAllTasks);
  const pushTasksToQueue = useDenoiseStore((s) => s.pushTasksToQueue);
  const clearTasks = useDenoiseStore((s) => s.clearTasks);
  return (
    <TaskPageFooter
      settingsLabel={t('denoise.settings_title')}
      settings={
        <DenoiseSettingsDialog
          testId="global-settings"
          filter={filterOf(globalConfig.args)}
          onChange={(filter) => updateGlobalConfig({ args: { filter } })}
          onSave={() => {
            const { args } = useDenoiseStore.getState().globalConfig;
            applyConfigToAllTasks({ args: { engine: args.engine, filter: args.filter } });
          }}
        />
      }
      outputLabel={t('footer.save_to')}
      clear={{
        hasRunningTasks: () => mediaTaskQueue.hasRunningTasksByType(DENOISE_TYPE),
        clearQueue: () => mediaTaskQueue.clearQueueByType(true, DENOISE_TYPE),
        clearList: clearTasks,
      }}
      submitAll={{
        label: t('denoise.footer.start_denoise'),
        testId: 'start-all',
        withIcon: true,
        run: () => pushTasksToQueue(),
        failureToast: t('denoise.footer.denoise_all_failed'),
        failureLog: 'Failed to denoise all tasks:',
      }}
    />
  );
}
