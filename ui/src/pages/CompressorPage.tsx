// The compressor: videos, audio files and images made smaller, each planned from one
// compression ratio; one "compress-video", "compress-audio" or "compress-image" task per file.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ALL_FORMATS } from '../catalog';
import { AddFilesButtonGroup, probeStateOf, useMediaProbe } from '../components/tasklist';
import { buildCompressorEntry } from '../compressor/builders';
import { CompressorFooter } from '../compressor/CompressorFooter';
import { CompressorTaskCard } from '../compressor/CompressorTaskCard';
import { UploadPanel } from '../intake/UploadPanel';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useCompressorStore } from '../tasks/compressorStore';

const COMPRESSOR_EXTENSIONS: string[] = [...ALL_FORMATS];

export default function CompressorPage() {
  const { t } = useTranslation('task');
  const tasks = useCompressorStore((s) => s.tasks);
  const addTasksByPaths = useCompressorStore((s) => s.addTasksByPaths);
  const updateTaskById = useCompressorStore((s) => s.updateTaskById);
  const [search, setSearch] = useState('');
  const { metaStateById, retryMeta } = useMediaProbe(tasks, updateTaskById, buildCompressorEntry);

  useEffect(() => {
    void useSettingsStore.getState().init();
  }, []);

  const visible = useMemo(() => {
    const query = search.trim().toLowerCase();
    return query ? tasks.filter((t) => (t.mediaDetails?.title ?? '').toLowerCase().includes(query)) : tasks;
  }, [tasks, search]);

  return (
    <div data-page="Compressor" className="flex h-full flex-col">
      <header className="flex items-center justify-between gap-3 px-4 py-3">
        <input
          type="search"
          data-testid="search"
          placeholder={t('search.placeholder')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="w-64 rounded-md border px-3 py-1.5 text-sm"
        />
        <AddFilesButtonGroup name="Video / Audio / Image" multiple extensions={COMPRESSOR_EXTENSIONS} onAddPaths={addTasksByPaths} />
      </header>
      <section className="flex flex-1 flex-col gap-2 overflow-y-auto px-4 pb-3">
        {visible.length === 0 ? (
          <UploadPanel supportedExtensions={COMPRESSOR_EXTENSIONS} onUploadComplete={addTasksByPaths} />
        ) : (
          visible.map((task) => (
            <CompressorTaskCard key={task.id} task={task} probe={probeStateOf(task, metaStateById)} onRetry={() => retryMeta(task.id)} />
          ))
        )}
      </section>
      <CompressorFooter />
    </div>
  );
}
