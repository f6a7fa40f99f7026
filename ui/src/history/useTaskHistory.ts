// The task history's data: one page of rows at a time from the native side, its sort, its
// search word and a clock that ticks while a row is running, so running rows count up.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';
import type { TaskHistoryItem } from '../bridge/types';
import { useLatestRequest } from '../lib/useLatestRequest';
import { useAppStore } from '../stores/useAppStore';
import { INITIAL_SORT, TASKS_PAGE_SIZE, historyQuery, isRunning, nextSort, type SortEntry } from './tasksTable';

const TICK_MS = 1000;

export interface TaskHistory {
  rows: TaskHistoryItem[];
  /** A fetch is under way. */
  loading: boolean;
  /** Fetched rows not yet on screen: true for the one render that shows them. */
  pending: boolean;
  sorting: SortEntry;
  /** The page shown, from 0. */
  page: number;
  hasNext: boolean;
  /** The time running rows count up to, in milliseconds since the epoch. */
  now: number;
  keyword: string;
  setKeyword: (keyword: string) => void;
  /** Fetches the first page for the keyword as typed. */
  search: () => void;
  /** Fetches the page shown again. */
  refresh: () => void;
  sortBy: (column: string) => void;
  previousPage: () => void;
  nextPage: () => void;
}

export function useTaskHistory(): TaskHistory {
  const { t } = useTranslation('tasks');
  const [keyword, setKeyword] = useState('');
  const [rows, setRows] = useState<TaskHistoryItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [pending, setPending] = useState(false);
  const [sorting, setSorting] = useState<SortEntry>(INITIAL_SORT);
  const [page, setPage] = useState(0);
  const [hasNext, setHasNext] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  // The keyword is read when a fetch starts, so typing alone fetches nothing.
  const keywordRef = useRef(keyword);
  keywordRef.current = keyword;
  const startRequest = useLatestRequest();

  const load = useCallback(
    async (index: number) => {
      const newest = startRequest();
      setLoading(true);
      try {
        const list = await CommandBridge.getInstance().getTaskHistory(historyQuery(index, sorting, keywordRef.current));
        if (!newest()) return;
        setPending(true);
        setHasNext(list.length > TASKS_PAGE_SIZE);
        setRows(list.slice(0, TASKS_PAGE_SIZE));
        setNow(Date.now());
      } catch (error) {
        if (!newest()) return;
        console.error('Failed to fetch task history:', error);
        toast.error(t('errors.fetch_local'));
      } finally {
        if (newest()) setLoading(false);
      }
    },
    [sorting, t, startRequest],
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

  return {
    rows,
    loading,
    pending,
    sorting,
    page,
    hasNext,
    now,
    keyword,
    setKeyword,
    search: () => {
      setPage(0);
      void load(0);
    },
    refresh: () => void load(page),
    sortBy: (column) => setSorting((s) => nextSort(s, column)),
    previousPage: () => setPage((p) => Math.max(0, p - 1)),
    nextPage: () => setPage((p) => p + 1),
  };
}
