// The task history: ten entries a page, sortable by name or start time, searched on the
// native side, with a button that reveals a finished task's output.
import { ArrowUpDown, FolderOpen, Loader2, RefreshCw, Search } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';
import type { TaskHistoryItem } from '../bridge/types';
import { formatClock, formatDateTime, shortenName } from '../lib/format';
import { fileExtension, fileStem } from '../lib/path';
import { revealInFolder } from '../components/revealInFolder';
import { FailureReason } from '../components/tasklist/FailureReason';
import { useAppStore } from '../stores/useAppStore';
import { INITIAL_SORT, STATUS_COLOURS, TASKS_PAGE_SIZE, historyQuery, isRunning, nextSort, rowSeconds, type SortEntry } from './tasksTable';

const TICK_MS = 1000;
const COLUMNS = ['index', 'output_name', 'created_at', 'task_type', 'status', 'output_duration', 'file_format', 'actions'] as const;
const HEADERS: Record<(typeof COLUMNS)[number], string> = {
  index: 'table.index',
  output_name: 'table.output_name',
  created_at: 'table.started_at',
  task_type: 'table.task_type',
  status: 'table.status',
  output_duration: 'table.duration',
  file_format: 'table.format',
  actions: 'table.actions',
};
const SORTABLE = new Set<string>(['output_name', 'created_at']);

export default function TasksPage() {
  const { t } = useTranslation('tasks');
  const [keyword, setKeyword] = useState('');
  const [rows, setRows] = useState<TaskHistoryItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [pending, setPending] = useState(false);
  const [sorting, setSorting] = useState<SortEntry>(INITIAL_SORT);
  const [page, setPage] = useState(0);
  const [hasNext, setHasNext] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const keywordRef = useRef(keyword);
  keywordRef.current = keyword;

  const load = useCallback(
    async (index: number) => {
      setLoading(true);
      try {
        const list = await CommandBridge.getInstance().getTaskHistory(historyQuery(index, sorting, keywordRef.current));
        setPending(true);
        setHasNext(list.length > TASKS_PAGE_SIZE);
        setRows(list.slice(0, TASKS_PAGE_SIZE));
        setNow(Date.now());
      } catch (error) {
        console.error('Failed to fetch task history:', error);
        toast.error(t('errors.fetch_local'));
      } finally {
        setLoading(false);
      }
    },
    [sorting, t],
  );

  useEffect(() => {
    useAppStore.getState().resetUnreadFinishedCount();
  }, []);

  useEffect(() => {
    void load(page);
  }, [load, page]);

  // The display update ends once the new rows are on screen.
  useEffect(() => {
    if (pending) setPending(false);
  }, [pending]);

  const anyRunning = rows.some(isRunning);
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [anyRunning]);

  const search = () => {
    setPage(0);
    void load(0);
  };

  const noOutputReason = (status: string) =>
    status === 'error' ? t('errors.task_failed') : status === 'cancelled' ? t('errors.task_cancelled') : t('errors.task_not_finished');

  const openFolder = async (row: TaskHistoryItem) => {
    if (row.status !== 'finished') return void toast.error(noOutputReason(row.status));
    if (!row.output_path) return void toast.error(t('errors.output_missing'));
    console.log('Opening folder:', row.output_path);
    try {
      await revealInFolder(row.output_path);
    } catch (error) {
      toast.error(t('errors.open_folder'));
      console.error('Failed to open folder:', error);
    }
  };

  const cell = (row: TaskHistoryItem, position: number, column: (typeof COLUMNS)[number]) => {
    switch (column) {
      case 'index':
        return page * TASKS_PAGE_SIZE + position + 1;
      case 'output_name': {
        const name = fileStem(row.output_path);
        return (
          <span className="block max-w-[140px] truncate xl:max-w-[360px]" title={name}>
            {shortenName(name)}
          </span>
        );
      }
      case 'created_at':
        return formatDateTime(row.created_at);
      case 'task_type':
        return t(`task_type.${row.task_type}`, { defaultValue: row.task_type });
      case 'status':
        return (
          <span className="flex max-w-[140px] flex-col xl:max-w-[260px]">
            <span className={STATUS_COLOURS[row.status] ?? 'text-slate-500'} data-status={row.status}>
              {t(`status.${row.status}`, { defaultValue: row.status })}
            </span>
            {row.status === 'error' && row.error_message ? <FailureReason message={row.error_message} compact className="whitespace-normal" /> : null}
          </span>
        );
      case 'output_duration':
        return formatClock(rowSeconds(row, now));
      case 'file_format':
        return fileExtension(row.output_path) ?? '';
      case 'actions': {
        // Only a finished task has an output to show; the button says why it cannot elsewhere.
        const why = row.status === 'finished' ? undefined : noOutputReason(row.status);
        return (
          <button
            type="button"
            title={why ?? t('actions.open_folder')}
            aria-label={t('actions.open_folder')}
            data-testid="open-folder"
            data-has-output={why === undefined}
            className={`rounded p-1 hover:bg-slate-200 dark:hover:bg-slate-700 ${why === undefined ? '' : 'opacity-40'}`}
            onClick={() => void openFolder(row)}
          >
            <FolderOpen size={16} />
          </button>
        );
      }
    }
  };

  const dimmed = (loading || pending) && rows.length > 0;
  const fullRow = (content: ReactNode, testId: string) => (
    <tr data-testid={testId}>
      <td colSpan={COLUMNS.length} className="py-8 text-center text-slate-500">
        {content}
      </td>
    </tr>
  );

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-page="Tasks">
      <div className="flex items-center justify-between gap-4">
        <h1 className="text-xl font-semibold">{t('title')}</h1>
        <div className="flex items-center gap-2">
          <label className="relative">
            <Search size={16} className="absolute top-1/2 left-2 -translate-y-1/2 text-slate-400" />
            <input
              value={keyword}
              onChange={(e) => setKeyword(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && !loading && search()}
              placeholder={t('search.placeholder')}
              className="w-64 rounded-md border border-slate-300 py-1.5 pr-2 pl-8 text-sm dark:border-slate-600 dark:bg-slate-800"
            />
          </label>
          <button type="button" disabled={loading} onClick={search} className="rounded-md bg-sky-700 px-3 py-1.5 text-sm text-white disabled:opacity-50">
            {t('search.action')}
          </button>
          <button
            type="button"
            disabled={loading || pending}
            onClick={() => void load(page)}
            className="flex items-center gap-1 rounded-md border border-slate-300 px-3 py-1.5 text-sm disabled:opacity-50 dark:border-slate-600"
          >
            <RefreshCw size={14} className={loading || pending ? 'animate-spin' : ''} />
            {t('refresh')}
          </button>
        </div>
      </div>
      <div className="flex-1 overflow-auto rounded-lg border border-slate-200 dark:border-slate-700">
        <table className="w-full text-left text-sm" data-testid="tasks-table">
          <thead className="sticky top-0 bg-slate-50 dark:bg-slate-800">
            <tr>
              {COLUMNS.map((column) => (
                <th
                  key={column}
                  className={`px-2 py-2 font-medium whitespace-nowrap ${column === 'actions' ? 'sticky right-0 bg-slate-50 dark:bg-slate-800' : ''}`}
                  aria-sort={sorting.id === column ? (sorting.desc ? 'descending' : 'ascending') : undefined}
                >
                  {SORTABLE.has(column) ? (
                    <button type="button" className="flex items-center gap-1" onClick={() => setSorting((s) => nextSort(s, column))}>
                      {t(HEADERS[column])}
                      <ArrowUpDown size={14} />
                    </button>
                  ) : (
                    t(HEADERS[column])
                  )}
                </th>
              ))}
            </tr>
          </thead>
          <tbody className={dimmed ? 'opacity-50' : ''}>
            {loading && rows.length === 0 && fullRow(<Loader2 className="mx-auto animate-spin" />, 'tasks-loading')}
            {rows.map((row, position) => (
              <tr key={row.id} className="border-t border-slate-100 dark:border-slate-800" data-testid="task-row">
                {COLUMNS.map((column) => (
                  <td
                    key={column}
                    data-col={column}
                    className={`px-2 py-2 whitespace-nowrap ${column === 'actions' ? 'sticky right-0 bg-white dark:bg-slate-900' : ''}`}
                  >
                    {cell(row, position, column)}
                  </td>
                ))}
              </tr>
            ))}
            {dimmed && fullRow(t('refresh'), 'tasks-refreshing')}
            {!loading && rows.length === 0 && fullRow(t('empty'), 'tasks-empty')}
          </tbody>
        </table>
      </div>
      <div className="flex items-center justify-end gap-3 text-sm">
        <span data-testid="tasks-page">{t('page', { page: page + 1 })}</span>
        <button
          type="button"
          disabled={page === 0 || loading}
          onClick={() => setPage((p) => Math.max(0, p - 1))}
          className="rounded-md border border-slate-300 px-3 py-1 disabled:opacity-50 dark:border-slate-600"
        >
          {t('pagination.prev')}
        </button>
        <button
          type="button"
          disabled={!hasNext || loading}
          onClick={() => setPage((p) => p + 1)}
          className="rounded-md border border-slate-300 px-3 py-1 disabled:opacity-50 dark:border-slate-600"
        >
          {t('pagination.next')}
        </button>
      </div>
    </div>
  );
}
