// The task history's table: one row per task, the two sortable headers, and a button per row
// that reveals a finished task's output.
import { ArrowUpDown, FolderOpen, Loader2 } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import type { TaskHistoryItem } from '../bridge/types';
import { formatClock, formatDateTime, shortenName } from '../lib/format';
import { fileExtension, fileStem } from '../lib/path';
import { revealInFolder } from '../components/revealInFolder';
import { FailureReason } from '../components/tasklist/FailureReason';
import { STATUS_COLOURS, TASKS_PAGE_SIZE, rowSeconds, type SortEntry } from './tasksTable';

const COLUMNS = [
  'index',
  'output_name',
  'created_at',
  'task_type',
  'status',
  'output_duration',
  'file_format',
  'actions',
] as const;
type Column = (typeof COLUMNS)[number];
const HEADERS: Record<Column, string> = {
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

export interface HistoryTableProps {
  rows: TaskHistoryItem[];
  /** The page the rows are, from 0: the index column counts from its first row. */
  page: number;
  now: number;
  sorting: SortEntry;
  onSort: (column: string) => void;
  loading: boolean;
  pending: boolean;
}

export function HistoryTable({ rows, page, now, sorting, onSort, loading, pending }: HistoryTableProps) {
  const { t } = useTranslation('tasks');

  const noOutputReason = (status: string) =>
    status === 'error'
      ? t('errors.task_failed')
      : status === 'cancelled'
        ? t('errors.task_cancelled')
        : t('errors.task_not_finished');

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

  const cell = (row: TaskHistoryItem, position: number, column: Column) => {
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
            {row.status === 'error' && row.error_message ? (
              <FailureReason message={row.error_message} compact className="whitespace-normal" />
            ) : null}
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
                <button type="button" className="flex items-center gap-1" onClick={() => onSort(column)}>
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
  );
}
