// The converter page: files become entries whose target follows from their media details,
// each entry's format and settings can be changed, and the entries are converted one by one
// or all at once through the media task queue.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { ALL_FORMATS } from '../catalog';
import {
  CONVERTER_ROW_HEIGHT,
  probeStateOf,
  RowSlot,
  TaskListPage,
  useMediaProbe,
  useStableIds,
  type ProbeState,
} from '../components/tasklist';
import { buildConverterEntryUpdate } from './builder';
import { ConverterClearButton, ConverterFooter } from './ConverterChrome';
import { ConverterTaskCard } from './ConverterTaskCard';
import type { TaskItem } from '../tasks/types';
import { useConverterStore } from './converterStore';

const EXTENSIONS: string[] = [...ALL_FORMATS];

/** One row, following its own entry in the store: an event for another entry does not render it. */
function ConverterRow({
  id,
  probes,
  retryMeta,
}: {
  id: string;
  probes: Record<string, ProbeState>;
  retryMeta: (id: string) => void;
}) {
  const task = useConverterStore((s) => s.tasks[s.taskIndexById[id]]);
  if (!task) return null;
  return <ConverterTaskCard task={task} probe={probeStateOf(task, probes)} onRetry={() => retryMeta(id)} />;
}

/** The rows render again only when the listed entries or the probe states change. */
const ConverterRows = memo(function ConverterRows({
  ids,
  metaStateById,
  retryMeta,
}: {
  ids: string[];
  metaStateById: Record<string, ProbeState>;
  retryMeta: (id: string) => void;
}) {
  return ids.map((id) => (
    <RowSlot key={id}>
      <ConverterRow id={id} probes={metaStateById} retryMeta={retryMeta} />
    </RowSlot>
  ));
});

/** The shown entries by id, so that the rows see the same list while the same entries are shown. */
function ShownRows({
  visible,
  metaStateById,
  retryMeta,
}: {
  visible: TaskItem[];
  metaStateById: Record<string, ProbeState>;
  retryMeta: (id: string) => void;
}) {
  const ids = useStableIds(visible);
  return <ConverterRows ids={ids} metaStateById={metaStateById} retryMeta={retryMeta} />;
}

export default function ConverterPage() {
  const { t: tc } = useTranslation('common');
  const tasks = useConverterStore((s) => s.tasks);
  const addTasksByPaths = useConverterStore((s) => s.addTasksByPaths);
  const updateTaskById = useConverterStore((s) => s.updateTaskById);
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildConverterEntryUpdate);
  return (
    <TaskListPage
      pageName="Converter"
      tasks={tasks}
      searchPlaceholder={tc('search.placeholder')}
      addFilesName="Video / Audio / Image"
      extensions={EXTENSIONS}
      onAddPaths={addTasksByPaths}
      renderRows={(visible) => <ShownRows visible={visible} metaStateById={metaStateById} retryMeta={retryMeta} />}
      toolbarEnd={<ConverterClearButton />}
      keepDropZone
      rowHeight={CONVERTER_ROW_HEIGHT}
      footer={<ConverterFooter />}
    />
  );
}
