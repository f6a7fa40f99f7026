// The converter page: files become entries whose target follows from their media details,
// each entry's format and settings can be changed, and the entries are converted one by one
// or all at once through the media task queue.
import { memo, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ALL_FORMATS } from '../catalog';
import { AddFilesButtonGroup, probeStateOf, useMediaProbe, useStableIds, type ProbeState } from '../components/tasklist';
import { buildConverterEntryUpdate } from '../converter/builder';
import { ConverterClearButton, ConverterFooter } from '../converter/ConverterChrome';
import { ConverterTaskCard } from '../converter/ConverterTaskCard';
import { UploadPanel } from '../intake/UploadPanel';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useConverterStore } from '../converter/converterStore';

const EXTENSIONS: string[] = [...ALL_FORMATS];

/** One row, following its own entry in the store: an event for another entry does not render it. */
function ConverterRow({ id, probes, retryMeta }: { id: string; probes: Record<string, ProbeState>; retryMeta: (id: string) => void }) {
  const task = useConverterStore((s) => s.tasks[s.taskIndexById[id]]);
  if (!task) return null;
  return <ConverterTaskCard task={task} probe={probeStateOf(task, probes)} onRetry={() => retryMeta(id)} />;
}

/** The rows render again only when the listed entries or the probe states change. */
const ConverterRows = memo(function ConverterRows({ ids, metaStateById, retryMeta }: { ids: string[]; metaStateById: Record<string, ProbeState>; retryMeta: (id: string) => void }) {
  return ids.map((id) => <ConverterRow key={id} id={id} probes={metaStateById} retryMeta={retryMeta} />);
});

export default function ConverterPage() {
  const { t: tc } = useTranslation('common');
  const tasks = useConverterStore((s) => s.tasks);
  const addTasksByPaths = useConverterStore((s) => s.addTasksByPaths);
  const updateTaskById = useConverterStore((s) => s.updateTaskById);
  const [search, setSearch] = useState('');
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildConverterEntryUpdate);

  useEffect(() => {
    void useSettingsStore.getState().init();
  }, []);

  const visible = useMemo(() => {
    const query = search.trim().toLowerCase();
    return query ? tasks.filter((t) => (t.mediaDetails?.title ?? '').toLowerCase().includes(query)) : tasks;
  }, [tasks, search]);

  const visibleIds = useStableIds(visible);

  return (
    <div data-page="Converter" className="flex h-full flex-col">
      <header className="flex items-center justify-between gap-3 px-4 py-3">
        <input
          type="search"
          data-testid="search"
          placeholder={tc('search.placeholder')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="w-64 rounded-md border px-3 py-1.5 text-sm"
        />
        <div className="flex items-center gap-2">
          <AddFilesButtonGroup name="Video / Audio / Image" multiple extensions={EXTENSIONS} onAddPaths={addTasksByPaths} />
          <ConverterClearButton />
        </div>
      </header>
      <section className="flex flex-1 flex-col gap-2 overflow-y-auto px-4 pb-3">
        {/* Hidden, not removed, while entries are listed: it keeps receiving dropped files. */}
        <UploadPanel supportedExtensions={EXTENSIONS} onUploadComplete={addTasksByPaths} className={visible.length === 0 ? '' : 'hidden'} />
        <ConverterRows ids={visibleIds} metaStateById={metaStateById} retryMeta={retryMeta} />
      </section>
      <ConverterFooter />
    </div>
  );
}
