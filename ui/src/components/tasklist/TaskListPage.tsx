// The frame of a task page: the toolbar with the search field and the add-files group, the
// entries (the drop zone while none is shown) and the page's footer. The output folder is
// resolved when the page is shown. A page may add controls to the toolbar, and list its rows
// itself (a long list whose rows follow their own entries).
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
  /** One entry's row; or `renderRows`, which lists the shown entries itself. */
  renderTask?: (task: TaskItem) => ReactNode;
  renderRows?: (visible: TaskItem[]) => ReactNode;
  /** Controls after the add-files group. */
  toolbarEnd?: ReactNode;
  /** The drop zone stays mounted (hidden) while entries are shown, so that files dropped on
   *  the window are still taken in; otherwise it goes with the first entry. */
  keepDropZone?: boolean;
  footer: ReactNode;
}

export function TaskListPage(props: TaskListPageProps) {
  const { pageName, tasks, searchPlaceholder, addFilesName, extensions, onAddPaths, renderTask, renderRows, toolbarEnd, keepDropZone, footer } = props;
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
        {toolbarEnd ? (
          <div className="flex items-center gap-2">
            <AddFilesButtonGroup name={addFilesName} multiple extensions={extensions} onAddPaths={onAddPaths} />
            {toolbarEnd}
          </div>
        ) : (
          <AddFilesButtonGroup name={addFilesName} multiple extensions={extensions} onAddPaths={onAddPaths} />
        )}
      </header>
      <section className="flex flex-1 flex-col gap-2 overflow-y-auto px-4 pb-3">
        {keepDropZone ? (
          <UploadPanel supportedExtensions={extensions} onUploadComplete={onAddPaths} className={visible.length === 0 ? '' : 'hidden'} />
        ) : (
          visible.length === 0 && <UploadPanel supportedExtensions={extensions} onUploadComplete={onAddPaths} />
        )}
        {visible.length === 0 ? null : renderRows ? renderRows(visible) : visible.map((task) => renderTask?.(task))}
      </section>
      {footer}
    </div>
  );
}
