// The files that finished tasks produced: a grid of thumbnail cards, eight at a time, with
// media tabs, a debounced search, sorting, previews, details, reveal and removal from the list
// (the file on disk stays).
import { ArrowDown, ArrowUp, Check, MoreVertical, Search, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../bridge/CommandBridge';
import { formatBytes, formatClock } from '../lib/format';
import { revealInFolder } from '../components/revealInFolder';
import { Tab, TabBar } from '../components/overlays';
import { AudioPreviewPlayer, ImagePreviewViewer, MediaThumbnail, PreviewDialog, VideoPreviewPlayer } from '../preview';
import {
  cardViewer,
  MEDIA_TABS,
  MENU_CLOSE_DELAY_MS,
  SEARCH_DEBOUNCE_MS,
  cardFile,
  formatLabel,
  myFilesQuery,
  toCard,
  type MediaTab,
  type MyFileCard,
  type SortKey,
  type SortOrder,
} from './myFilesCards';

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
const menuBox = 'z-40 min-w-36 rounded-md border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-800';

export default function MyFilesPage() {
  const { t, i18n } = useTranslation('myfiles');
  const [cards, setCards] = useState<MyFileCard[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [tab, setTab] = useState<MediaTab>('all');
  const [search, setSearch] = useState('');
  const [appliedSearch, setAppliedSearch] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [sortKey, setSortKey] = useState<SortKey>('date');
  const [sortOrder, setSortOrder] = useState<SortOrder>('desc');
  const [hasMore, setHasMore] = useState(true);
  const [playing, setPlaying] = useState<MyFileCard | undefined>();
  const [info, setInfo] = useState<MyFileCard | undefined>();
  const [contextMenu, setContextMenu] = useState<ContextMenu | undefined>();

  const load = useCallback(
    async (shown: number) => {
      const first = shown === 0;
      (first ? setLoading : setLoadingMore)(true);
      try {
        const answer = await CommandBridge.getInstance().getMyFilesPage(myFilesQuery(shown, appliedSearch, sortKey, sortOrder, tab));
        const more = answer.list.map(toCard);
        // A task finishing meanwhile moves the rows down by one: the repeated one is not listed twice.
        setCards((list) => {
          if (first) return more;
          const listed = new Set(list.map((c) => c.id));
          return [...list, ...more.filter((c) => !listed.has(c.id))];
        });
        setHasMore(answer.hasMore);
      } catch (error) {
        console.error('Failed to load my files:', error);
      } finally {
        setLoading(false);
        setLoadingMore(false);
      }
    },
    [appliedSearch, sortKey, sortOrder, tab],
  );

  useEffect(() => {
    void load(0);
  }, [load]);

  useEffect(() => {
    const timer = setTimeout(() => setAppliedSearch(search), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [search]);

  const loadMore = () => {
    if (hasMore && !loadingMore) void load(cards.length);
  };

  const removeCards = (ids: string[]) => {
    setCards((list) => list.filter((c) => !ids.includes(c.id)));
    setSelected((set) => new Set([...set].filter((id) => !ids.includes(id))));
  };
  const deleteCard = async (card: MyFileCard) => {
    try {
      await CommandBridge.getInstance().deleteTaskHistory(card.id);
      removeCards([card.id]);
    } catch (error) {
      console.error('Failed to delete file:', error);
    }
  };
  const deleteSelected = async () => {
    const ids = [...selected];
    const results = await Promise.allSettled(ids.map((id) => CommandBridge.getInstance().deleteTaskHistory(id)));
    const failed = results.filter((r) => r.status === 'rejected');
    if (failed.length) console.error('Failed to batch delete:', (failed[0] as PromiseRejectedResult).reason);
    else {
      removeCards(ids);
      setSelected(new Set());
    }
  };
  const toggle = (id: string) =>
    setSelected((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const allSelected = cards.length > 0 && selected.size === cards.length;

  const actions = (card: MyFileCard, revealPath: string | undefined, playKey: 'actions.play' | 'actions.preview', done: () => void) => (
    <>
      <button type="button" className={menuItem} onClick={() => (setPlaying(card), done())}>
        {t(playKey)}
      </button>
      <div className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
      <button type="button" className={`${menuItem} text-red-600`} onClick={() => (void deleteCard(card), done())}>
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
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('search.placeholder')}
            className="w-full rounded-md border border-slate-300 py-1.5 pr-2 pl-8 text-sm dark:border-slate-600 dark:bg-slate-800"
          />
        </label>
        <select
          aria-label={t('sort.placeholder')}
          value={sortKey}
          onChange={(e) => setSortKey(e.target.value as SortKey)}
          className="w-[140px] rounded-md border border-slate-300 px-2 py-1.5 text-sm dark:border-slate-600 dark:bg-slate-800"
        >
          <option value="date">{t('sort.date')}</option>
          <option value="name">{t('sort.name')}</option>
        </select>
        <button
          type="button"
          title={t(sortOrder === 'asc' ? 'sort.asc' : 'sort.desc')}
          aria-label={t(sortOrder === 'asc' ? 'sort.asc' : 'sort.desc')}
          onClick={() => setSortOrder((o) => (o === 'asc' ? 'desc' : 'asc'))}
          className="rounded-md border border-slate-300 p-2 dark:border-slate-600"
        >
          {sortOrder === 'asc' ? <ArrowUp size={16} /> : <ArrowDown size={16} />}
        </button>
      </div>
      <TabBar value={tab} onValueChange={setTab} className="flex gap-4 border-b border-slate-200 text-sm dark:border-slate-700">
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
        {loading ? (
          <div className="py-10 text-center text-slate-500" data-testid="myfiles-loading">{t('loading')}</div>
        ) : cards.length === 0 ? (
          <div className="py-10 text-center text-slate-500" data-testid="myfiles-empty">{t('empty')}</div>
        ) : (
          <>
            <div className="grid grid-cols-2 gap-4 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5 xl:grid-cols-6">
              {cards.map((card) => (
                <FileCard
                  key={card.id}
                  card={card}
                  selected={selected.has(card.id)}
                  onToggle={() => toggle(card.id)}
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
              {hasMore ? (
                <button
                  type="button"
                  disabled={loadingMore}
                  onClick={loadMore}
                  className="rounded-md border border-slate-300 px-4 py-1.5 disabled:opacity-50 dark:border-slate-600"
                >
                  {loadingMore ? t('loading') : t('load_more')}
                </button>
              ) : (
                <span className="text-slate-500" data-testid="myfiles-loaded-all">{t('loaded_all')}</span>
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
        <div className="fixed bottom-4 left-1/2 z-30 flex -translate-x-1/2 items-center gap-4 rounded-full border border-slate-200 bg-white px-5 py-2 shadow-lg dark:border-slate-700 dark:bg-slate-800" data-testid="selection-bar">
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={allSelected}
              onChange={() => setSelected(allSelected ? new Set() : new Set(cards.map((c) => c.id)))}
            />
            {t('select_all', { selected: selected.size, total: cards.length })}
          </label>
          <button type="button" aria-label={t('actions.remove_from_list')} title={t('actions.remove_from_list')} className="text-red-600" onClick={() => void deleteSelected()}>
            <Trash2 size={18} />
          </button>
        </div>
      )}
      <PreviewDialog open={!!playing} onClose={() => setPlaying(undefined)} title={playing?.title || t('player.title')} className="w-[95vw]">
        {playing && <CardPlayer card={playing} />}
      </PreviewDialog>
      <PreviewDialog open={!!info} onClose={() => setInfo(undefined)} title={t('info.title')}>
        {info && <InfoPanel card={info} language={i18n.language} />}
      </PreviewDialog>
    </div>
  );
}

function CardPlayer({ card }: { card: MyFileCard }) {
  const file = cardFile(card);
  const viewer = cardViewer(card);
  if (viewer === 'video') {
    return (
      <div className="h-[80vh] w-full">
        <VideoPreviewPlayer filePath={file} autoPlay />
      </div>
    );
  }
  if (viewer === 'audio') return <AudioPreviewPlayer filePath={file} title={card.title} autoPlay />;
  if (viewer === 'image') {
    return (
      <div className="h-[80vh] w-full">
        <ImagePreviewViewer imagePath={file} alt={card.title} />
      </div>
    );
  }
  return <div className="h-40 w-full" />;
}

interface FileCardProps {
  card: MyFileCard;
  selected: boolean;
  onToggle: () => void;
  onContextMenu: (e: MouseEvent) => void;
  menu: (close: () => void) => ReactNode;
}

function FileCard({ card, selected, onToggle, onContextMenu, menu }: FileCardProps) {
  const [hovered, setHovered] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const openMenu = () => {
    clearTimeout(closeTimer.current);
    setMenuOpen(true);
  };
  const closeSoon = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setMenuOpen(false), MENU_CLOSE_DELAY_MS);
  };
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  return (
    <div
      className="group relative"
      data-testid="file-card"
      data-id={card.id}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onContextMenu={onContextMenu}
    >
      <MediaThumbnail path={cardFile(card)} title={card.title} className="w-full" />
      <button
        type="button"
        aria-label="select"
        aria-pressed={selected}
        onClick={onToggle}
        className={`absolute top-2 left-2 flex h-5 w-5 items-center justify-center rounded border ${
          selected ? 'border-sky-600 bg-sky-600 text-white' : 'border-white bg-black/30 text-transparent'
        } ${selected || hovered ? 'visible' : 'invisible group-focus-within:visible'}`}
        data-testid="card-select"
      >
        <Check size={14} />
      </button>
      {/* Hover opens the menu; from the keyboard the card's buttons show while focus is in
          the card, Enter opens the menu and Escape closes it. */}
      <div
        className="absolute top-2 right-2"
        onMouseLeave={closeSoon}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && menuOpen) {
            e.stopPropagation();
            setMenuOpen(false);
          }
        }}
      >
        <button
          type="button"
          aria-label="menu"
          aria-expanded={menuOpen}
          onMouseEnter={openMenu}
          onClick={openMenu}
          className={`rounded bg-black/40 p-0.5 text-white ${hovered || menuOpen ? 'visible' : 'invisible group-focus-within:visible'}`}
          data-testid="card-menu-button"
        >
          <MoreVertical size={16} />
        </button>
        {menuOpen && (
          <div className={`absolute right-0 mt-1 ${menuBox}`} onMouseEnter={openMenu} data-testid="card-menu">
            {menu(() => setMenuOpen(false))}
          </div>
        )}
      </div>
      <div className="mt-1 truncate text-sm" title={card.title}>
        {card.title}
      </div>
    </div>
  );
}

function InfoPanel({ card, language }: { card: MyFileCard; language: string }) {
  const { t, i18n } = useTranslation('myfiles');
  const typeKey = `file_type.${card.fileType}`;
  const rows: [string, string][] = [
    ['info.file_name', card.title],
    ['info.file_type', t(i18n.exists(typeKey, { ns: 'myfiles' }) ? typeKey : 'file_type.other')],
    ['info.file_size', formatBytes(card.size)],
    ...(card.duration !== undefined ? [['info.duration', formatClock(card.duration)] as [string, string]] : []),
    ['info.format', formatLabel(card) ?? t('info.unknown')],
    ['info.task_type', t(`task_type.${card.taskType}`, { ns: 'tasks', defaultValue: card.taskType })],
    ['info.created_at', new Date(card.createdAt).toLocaleString(language === 'zh' ? 'zh-CN' : 'en-US')],
  ];
  return (
    <div className="w-[min(32rem,90vw)] rounded-xl bg-white p-6 text-sm shadow-xl dark:bg-slate-900" data-testid="info-panel">
      <h3 className="mb-4 text-base font-semibold">{t('info.title')}</h3>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2">
        {rows.map(([label, value]) => (
          <div key={label} className="contents" data-info={label}>
            <dt className="text-slate-500">{t(label)}</dt>
            <dd className="break-all">{value}</dd>
          </div>
        ))}
      </dl>
      {card.path && (
        <div className="mt-4" data-info="info.source_path">
          <div className="text-slate-500">{t('info.source_path')}</div>
          <div className="break-all">{card.path}</div>
        </div>
      )}
      {card.outputPath && (
        <div className="mt-2" data-info="info.output_path">
          <div className="text-slate-500">{t('info.output_path')}</div>
          <div className="break-all">{card.outputPath}</div>
        </div>
      )}
    </div>
  );
}
