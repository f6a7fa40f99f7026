// The frame of a task page: the toolbar with the search field and the add-files group, the
// entries (the drop zone while none is shown) and the page's footer. The output folder is
// resolved when the page is shown. A page may add controls to the toolbar, and list its rows
// itself (a long list whose rows follow their own entries). Only the rows in the scrolled
// view and a few around it are rendered (rowWindow.ts); the others are space of their height.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { UploadPanel } from '../../intake/UploadPanel';
import { useSettingsStore } from '../../stores/useSettingsStore';
import type { TaskItem } from '../../tasks/types';
import { AddFilesButtonGroup } from './AddFilesButtonGroup';
import { ROW_SLOT_HEIGHT, rowWindow } from './rowWindow';

const SlotHeight = createContext(ROW_SLOT_HEIGHT);

/** One row's slot: every row takes the same height, so the rows in view follow from the scroll position. */
export function RowSlot({ children }: { children: ReactNode }) {
  const height = useContext(SlotHeight);
  return (
    <div data-row-slot="" className="shrink-0 overflow-hidden pb-2" style={{ height }}>
      {children}
    </div>
  );
}

/** The list's scroll position and view height, followed as the user scrolls or the window resizes. */
function useScrollView() {
  const ref = useRef<HTMLElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = useCallback(() => {
    const element = ref.current;
    if (!element) return;
    const next = { top: element.scrollTop, height: element.clientHeight };
    setView((last) => (last.top === next.top && last.height === next.height ? last : next));
  }, []);
  useLayoutEffect(() => {
    measure();
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', measure);
      return () => window.removeEventListener('resize', measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);
  return { ref, view, onScroll: measure };
}

export interface TaskListPageProps {
  /** The page's name on its root element. */
  pageName: string;
  tasks: TaskItem[];
  searchPlaceholder: string;
  /** The filter name of the file dialog. */
  addFilesName: string;
  extensions: string[];
  onAddPaths: (paths: string[]) => void;
  /** One entry's row; or `renderRows`, which lists the shown entries itself, each in a `RowSlot`. */
  renderTask?: (task: TaskItem) => ReactNode;
  renderRows?: (visible: TaskItem[]) => ReactNode;
  /** The height of one row's slot in pixels (the page's tallest row and the gap below it). */
  rowHeight?: number;
  /** Controls after the add-files group. */
  toolbarEnd?: ReactNode;
  /** The drop zone stays mounted (hidden) while entries are shown, so that files dropped on
   *  the window are still taken in; otherwise it goes with the first entry. */
  keepDropZone?: boolean;
  footer: ReactNode;
}

export function TaskListPage(props: TaskListPageProps) {
  const {
    pageName,
    tasks,
    searchPlaceholder,
    addFilesName,
    extensions,
    onAddPaths,
    renderTask,
    renderRows,
    toolbarEnd,
    keepDropZone,
    footer,
  } = props;
  const slot = props.rowHeight ?? ROW_SLOT_HEIGHT;
  const [search, setSearch] = useState('');

  useEffect(() => {
    void useSettingsStore.getState().init();
  }, []);

  const visible = useMemo(() => {
    const query = search.trim().toLowerCase();
    return query ? tasks.filter((t) => (t.mediaDetails?.title ?? '').toLowerCase().includes(query)) : tasks;
  }, [tasks, search]);
  const { ref, view, onScroll } = useScrollView();
  const { first, end } = rowWindow(visible.length, view.top, view.height, slot);
  const shown = useMemo(() => visible.slice(first, end), [visible, first, end]);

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
      <section
        ref={ref}
        onScroll={onScroll}
        data-testid="task-list"
        className="flex flex-1 flex-col gap-2 overflow-y-auto px-4 pb-3"
      >
        {keepDropZone ? (
          <UploadPanel
            supportedExtensions={extensions}
            onUploadComplete={onAddPaths}
            className={visible.length === 0 ? '' : 'hidden'}
          />
        ) : (
          visible.length === 0 && <UploadPanel supportedExtensions={extensions} onUploadComplete={onAddPaths} />
        )}
        {visible.length === 0 ? null : (
          <div
            data-testid="task-rows"
            data-row-count={visible.length}
            data-row-height={slot}
            className="flex shrink-0 flex-col"
            style={{ paddingTop: first * slot, paddingBottom: (visible.length - end) * slot }}
          >
            <SlotHeight.Provider value={slot}>
              {renderRows
                ? renderRows(shown)
                : shown.map((task) => <RowSlot key={task.id}>{renderTask?.(task)}</RowSlot>)}
            </SlotHeight.Provider>
          </div>
        )}
      </section>
      {footer}
    </div>
  );
}
