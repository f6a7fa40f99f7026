// The noise reduction page: audio and video files, four filter stages with their values per
// file and page-wide, one "convert-denoise" task per file.
import { useTranslation } from 'react-i18next';
import { probeStateOf, TaskListPage, useMediaProbe } from '../components/tasklist';
import { buildDenoiseEntryUpdate, denoiseExtensions, useDenoiseStore } from './denoiseStore';
import { DenoiseFooter } from './DenoiseFooter';
import { DenoiseTaskRow } from './DenoiseTaskRow';

export default function DenoisePage() {
  const { t: tc } = useTranslation('common');
  const tasks = useDenoiseStore((s) => s.tasks);
  const addTasksByPaths = useDenoiseStore((s) => s.addTasksByPaths);
  const updateTaskById = useDenoiseStore((s) => s.updateTaskById);
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildDenoiseEntryUpdate);
  return (
    <TaskListPage
      pageName="Denoise"
      tasks={tasks}
      searchPlaceholder={tc('search.placeholder')}
      addFilesName={`${tc('file_picker.video')} / ${tc('file_picker.audio')}`}
      extensions={denoiseExtensions}
      onAddPaths={addTasksByPaths}
      renderTask={(task) => (
        <DenoiseTaskRow
          key={task.id}
          task={task}
          probe={probeStateOf(task, metaStateById)}
          onRetry={() => retryMeta(task.id)}
        />
      )}
      footer={<DenoiseFooter />}
    />
  );
}
