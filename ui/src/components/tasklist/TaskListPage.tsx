// The frame of a task page: the toolbar with the search field and the add-files group, the
// entries (the drop zone while none is shown) and the page's footer. The output folder is
// resolved when the page is shown.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { UploadPanel } from '../../intake/UploadPanel';
import { useSettingsStore } from '../../stores/useSettingsStore';
import type { TaskItem } from '../../tasks/types';
import { AddFilesButtonGroup } from './AddFilesButtonGroup';

export interface TaskListPageProps {
  /** The page's name on its root element. */
  pageName: string;
  tasks: TaskItem[];
  searchPlaceholder: string;
  /** The filter name of the file dialog. */
  addFilesName: string;
  extensions: string[];
  onAddPaths: (paths: string[]) => void;
  renderTask: (task: TaskItem) => ReactNode;
  footer: ReactNode;
}

export function TaskListPage({ pageName, tasks, searchPlaceholder, addFilesName, extensions, onAddPaths, renderTask, footer }: TaskListPageProps) {
  const [search, setSearch] = useState('');

  useEffect(() => {
    void useSettingsStore.getState().init();
  }, []);

  const visible = useMemo(() => {
    const query = search.trim().toLowerCase();
    return query ? tasks.filter((t) => (t.mediaDetails?.title ?? '').toLowerCase().includes(query)) : tasks;
  }, [tasks, search]);

  return (
    <div data-page={pageName} className="flex h-full flex-col">
      <header className="flex items-center justify-between gap-3 px-4 py-3">
        <input
          type="search"
          data-testid="search"
          placeholder={searchPlaceholder}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="w-64 rounded-md border px-3 py-1.5 text-sm"
        />
        <AddFilesButtonGroup name={addFilesName} multiple extensions={extensions} onAddPaths={onAddPaths} />
      </header>
      <section className="flex flex-1 flex-col gap-2 overflow-y-auto px-4 pb-3">
        {visible.length === 0 ? <UploadPanel supportedExtensions={extensions} onUploadComplete={onAddPaths} /> : visible.map(renderTask)}
      </section>
      {footer}
    </div>
  );
}
