// The files that finished tasks produced: a grid of thumbnail cards, eight at a time, with
// media tabs, a debounced search, sorting, previews, details, reveal and removal from the list
// (the file on disk stays).
import { ArrowDown, ArrowUp, Search, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { revealInFolder } from '../components/revealInFolder';
import { Tab, TabBar } from '../components/overlays';
import { PreviewDialog } from '../preview';
import { CardPlayer, InfoPanel } from './CardDialogs';
import { FileCard, menuBox } from './FileCard';
import { MEDIA_TABS, cardFile, type MyFileCard, type SortKey } from './myFilesCards';
import { useMyFiles } from './useMyFiles';

interface ContextMenu {
  card: MyFileCard;
  x: number;
  y: number;
}

async function reveal(path: string | undefined) {
  if (!path) return;
  try {
    await revealInFolder(path);
  } catch (error) {
    console.error('Failed to open folder:', error);
  }
}

const menuItem = 'block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-700';

export default function MyFilesPage() {
  const { t, i18n } = useTranslation('myfiles');
  const files = useMyFiles();
  const { cards, selected, tab, sortOrder } = files;
  const [playing, setPlaying] = useState<MyFileCard | undefined>();
  const [info, setInfo] = useState<MyFileCard | undefined>();
  const [contextMenu, setContextMenu] = useState<ContextMenu | undefined>();

  const actions = (
    card: MyFileCard,
    revealPath: string | undefined,
    playKey: 'actions.play' | 'actions.preview',
    done: () => void,
  ) => (
    <>
      <button type="button" className={menuItem} onClick={() => (setPlaying(card), done())}>
        {t(playKey)}
      </button>
      <div className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
      <button
        type="button"
        className={`${menuItem} text-red-600`}
        onClick={() => (void files.deleteCard(card), done())}
      >
        {t('actions.remove_from_list')}
      </button>
      <button type="button" className={menuItem} onClick={() => (setInfo(card), done())}>
        {t('actions.info')}
      </button>
      <button type="button" className={menuItem} onClick={() => (void reveal(revealPath), done())}>
        {t('actions.open_in_folder')}
      </button>
    </>
  );

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-page="MyFiles" onClick={() => setContextMenu(undefined)}>
      <div className="flex items-center gap-2">
        <label className="relative flex-1">
          <Search size={16} className="absolute top-1/2 left-2 -translate-y-1/2 text-slate-400" />
          <input
            value={files.search}
            onChange={(e) => files.setSearch(e.target.value)}
            placeholder={t('search.placeholder')}
            className="w-full rounded-md border border-slate-300 py-1.5 pr-2 pl-8 text-sm dark:border-slate-600 dark:bg-slate-800"
          />
        </label>
        <select
          aria-label={t('sort.placeholder')}
          value={files.sortKey}
          onChange={(e) => files.setSortKey(e.target.value as SortKey)}
          className="w-[140px] rounded-md border border-slate-300 px-2 py-1.5 text-sm dark:border-slate-600 dark:bg-slate-800"
        >
          <option value="date">{t('sort.date')}</option>
          <option value="name">{t('sort.name')}</option>
        </select>
        <button
          type="button"
          title={t(sortOrder === 'asc' ? 'sort.asc' : 'sort.desc')}
          aria-label={t(sortOrder === 'asc' ? 'sort.asc' : 'sort.desc')}
          onClick={files.flipSortOrder}
          className="rounded-md border border-slate-300 p-2 dark:border-slate-600"
        >
          {sortOrder === 'asc' ? <ArrowUp size={16} /> : <ArrowDown size={16} />}
        </button>
      </div>
      <TabBar
        value={tab}
        onValueChange={files.setTab}
        className="flex gap-4 border-b border-slate-200 text-sm dark:border-slate-700"
      >
        {MEDIA_TABS.map((key) => (
          <Tab
            key={key}
            value={key}
            className={`-mb-px border-b-2 px-1 pb-2 outline-none focus-visible:ring-2 focus-visible:ring-ring ${tab === key ? 'border-sky-600 text-sky-700 dark:text-sky-300' : 'border-transparent text-slate-600 dark:text-slate-400'}`}
          >
            {t(`tabs.${key}`)}
          </Tab>
        ))}
      </TabBar>
      <div className="flex-1 overflow-auto pb-16">
        {files.loading ? (
          <div className="py-10 text-center text-slate-500" data-testid="myfiles-loading">
            {t('loading')}
          </div>
        ) : cards.length === 0 ? (
          <div className="py-10 text-center text-slate-500" data-testid="myfiles-empty">
            {t('empty')}
          </div>
        ) : (
          <>
            <div className="grid grid-cols-2 gap-4 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5 xl:grid-cols-6">
              {cards.map((card) => (
                <FileCard
                  key={card.id}
                  card={card}
                  selected={selected.has(card.id)}
                  onToggle={() => files.toggle(card.id)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    setContextMenu({ card, x: e.clientX, y: e.clientY });
                  }}
                  menu={(close) => actions(card, card.outputPath, 'actions.play', close)}
                />
              ))}
            </div>
            <div className="mt-6 text-center text-sm">
              {files.hasMore ? (
                <button
                  type="button"
                  disabled={files.loadingMore}
                  onClick={files.loadMore}
                  className="rounded-md border border-slate-300 px-4 py-1.5 disabled:opacity-50 dark:border-slate-600"
                >
                  {files.loadingMore ? t('loading') : t('load_more')}
                </button>
              ) : (
                <span className="text-slate-500" data-testid="myfiles-loaded-all">
                  {t('loaded_all')}
                </span>
              )}
            </div>
          </>
        )}
      </div>
      {contextMenu && (
        <div
          className={`fixed ${menuBox}`}
          style={{ left: contextMenu.x, top: contextMenu.y }}
          onMouseLeave={() => setContextMenu(undefined)}
          onClick={(e) => e.stopPropagation()}
          data-testid="myfiles-context-menu"
        >
          {actions(contextMenu.card, cardFile(contextMenu.card), 'actions.preview', () => setContextMenu(undefined))}
        </div>
      )}
      {selected.size > 0 && (
        <div
          className="fixed bottom-4 left-1/2 z-30 flex -translate-x-1/2 items-center gap-4 rounded-full border border-slate-200 bg-white px-5 py-2 shadow-lg dark:border-slate-700 dark:bg-slate-800"
          data-testid="selection-bar"
        >
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={files.allSelected} onChange={files.toggleAll} />
            {t('select_all', { selected: selected.size, total: cards.length })}
          </label>
          <button
            type="button"
            aria-label={t('actions.remove_from_list')}
            title={t('actions.remove_from_list')}
            className="text-red-600"
            onClick={() => void files.deleteSelected()}
          >
            <Trash2 size={18} />
          </button>
        </div>
      )}
      <PreviewDialog
        open={!!playing}
        onClose={() => setPlaying(undefined)}
        title={playing?.title || t('player.title')}
        className="w-[95vw]"
      >
        {playing && <CardPlayer card={playing} />}
      </PreviewDialog>
      <PreviewDialog open={!!info} onClose={() => setInfo(undefined)} title={t('info.title')}>
        {info && <InfoPanel card={info} language={i18n.language} />}
      </PreviewDialog>
    </div>
  );
}
