// The task history: ten entries a page, sortable by name or start time, searched on the
// native side, with a button that reveals a finished task's output.
import { RefreshCw, Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { HistoryTable } from './HistoryTable';
import { useTaskHistory } from './useTaskHistory';

export default function TasksPage() {
  const { t } = useTranslation('tasks');
  const history = useTaskHistory();
  const { loading, pending, page } = history;

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-page="Tasks">
      <div className="flex items-center justify-between gap-4">
        <h1 className="text-xl font-semibold">{t('title')}</h1>
        <div className="flex items-center gap-2">
          <label className="relative">
            <Search size={16} className="absolute top-1/2 left-2 -translate-y-1/2 text-slate-400" />
            <input
              value={history.keyword}
              onChange={(e) => history.setKeyword(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && !loading && history.search()}
              placeholder={t('search.placeholder')}
              className="w-64 rounded-md border border-slate-300 py-1.5 pr-2 pl-8 text-sm dark:border-slate-600 dark:bg-slate-800"
            />
          </label>
          <button
            type="button"
            disabled={loading}
            onClick={history.search}
            className="rounded-md bg-sky-700 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          >
            {t('search.action')}
          </button>
          <button
            type="button"
            disabled={loading || pending}
            onClick={history.refresh}
            className="flex items-center gap-1 rounded-md border border-slate-300 px-3 py-1.5 text-sm disabled:opacity-50 dark:border-slate-600"
          >
            <RefreshCw size={14} className={loading || pending ? 'animate-spin' : ''} />
            {t('refresh')}
          </button>
        </div>
      </div>
      <div className="flex-1 overflow-auto rounded-lg border border-slate-200 dark:border-slate-700">
        <HistoryTable
          rows={history.rows}
          page={page}
          now={history.now}
          sorting={history.sorting}
          onSort={history.sortBy}
          loading={loading}
          pending={pending}
        />
      </div>
      <div className="flex items-center justify-end gap-3 text-sm">
        <span data-testid="tasks-page">{t('page', { page: page + 1 })}</span>
        <button
          type="button"
          disabled={page === 0 || loading}
          onClick={history.previousPage}
          className="rounded-md border border-slate-300 px-3 py-1 disabled:opacity-50 dark:border-slate-600"
        >
          {t('pagination.prev')}
        </button>
        <button
          type="button"
          disabled={!history.hasNext || loading}
          onClick={history.nextPage}
          className="rounded-md border border-slate-300 px-3 py-1 disabled:opacity-50 dark:border-slate-600"
        >
          {t('pagination.next')}
        </button>
      </div>
    </div>
  );
}
