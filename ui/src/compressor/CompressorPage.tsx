// The compressor: videos, audio files and images made smaller, each planned from one
// compression ratio; one "compress-video", "compress-audio" or "compress-image" task per file.
import { useTranslation } from 'react-i18next';
import { ALL_FORMATS } from '../catalog';
import { COMPRESSOR_ROW_HEIGHT, probeStateOf, TaskListPage, useMediaProbe } from '../components/tasklist';
import { buildCompressorEntry } from './builders';
import { CompressorFooter } from './CompressorFooter';
import { CompressorTaskCard } from './CompressorTaskCard';
import { useCompressorStore } from './compressorStore';

const COMPRESSOR_EXTENSIONS: string[] = [...ALL_FORMATS];

export default function CompressorPage() {
  const { t } = useTranslation('task');
  const tasks = useCompressorStore((s) => s.tasks);
  const addTasksByPaths = useCompressorStore((s) => s.addTasksByPaths);
  const updateTaskById = useCompressorStore((s) => s.updateTaskById);
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildCompressorEntry);
  return (
    <TaskListPage
      pageName="Compressor"
      tasks={tasks}
      searchPlaceholder={t('search.placeholder')}
      addFilesName="Video / Audio / Image"
      extensions={COMPRESSOR_EXTENSIONS}
      onAddPaths={addTasksByPaths}
      renderTask={(task) => (
        <CompressorTaskCard
          key={task.id}
          task={task}
          probe={probeStateOf(task, metaStateById)}
          onRetry={() => retryMeta(task.id)}
        />
      )}
      rowHeight={COMPRESSOR_ROW_HEIGHT}
      footer={<CompressorFooter />}
    />
  );
}
