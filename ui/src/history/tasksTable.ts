// The history table's query and cell rules.
import type { HistoryQuery } from '../bridge/CommandBridge';
import type { TaskHistoryItem } from '../bridge/types';
import { elapsedSeconds } from '../lib/format';

export const TASKS_PAGE_SIZE = 10;

export interface SortEntry {
  id: string;
  desc: boolean;
}

export const INITIAL_SORT: SortEntry = { id: 'created_at', desc: true };
const SORTABLE = ['output_name', 'created_at'];

/** One more row than a page, to learn whether a next page exists. */
export function historyQuery(page: number, sorting: SortEntry, keyword: string): HistoryQuery {
  const trimmed = keyword.trim();
  return {
    limit: TASKS_PAGE_SIZE + 1,
    offset: page * TASKS_PAGE_SIZE,
    keyword: trimmed || undefined,
    sortBy: SORTABLE.includes(sorting.id) ? sorting.id : 'created_at',
    sortOrder: sorting.desc ? 'desc' : 'asc',
  };
}

/** A header click: the column sorted ascending turns descending, anything else sorts ascending. */
export function nextSort(current: SortEntry, column: string): SortEntry {
  return current.id === column && !current.desc ? { id: column, desc: true } : { id: column, desc: false };
}

const RUNNING = ['processing', 'idle'];
export const isRunning = (row: Pick<TaskHistoryItem, 'status'>) => RUNNING.includes(row.status);

/** Running rows count up from their start; the others show how long they took. */
export function rowSeconds(row: Pick<TaskHistoryItem, 'status' | 'created_at' | 'finished_at'>, now: number): number {
  if (isRunning(row)) return Math.max(0, Math.floor((now - row.created_at) / 1000));
  return elapsedSeconds(row.created_at, row.finished_at);
}

export const STATUS_COLOURS: Record<string, string> = {
  finished: 'text-emerald-600',
  processing: 'text-sky-600',
  error: 'text-red-600',
  cancelled: 'text-slate-400',
  idle: 'text-slate-400',
};
