// My Files' data: the finished tasks' files, eight more at a time, filtered by media tab and a
// debounced search word, sorted by date or name; the selection and removal from the list (the
// file on disk stays).
import { useCallback, useEffect, useState } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import { useLatestRequest } from '../lib/useLatestRequest';
import {
  SEARCH_DEBOUNCE_MS,
  myFilesQuery,
  toCard,
  type MediaTab,
  type MyFileCard,
  type SortKey,
  type SortOrder,
} from './myFilesCards';

export interface MyFiles {
  cards: MyFileCard[];
  /** The first page is being fetched (after any change of tab, search, sort). */
  loading: boolean;
  /** A further page is being fetched. */
  loadingMore: boolean;
  hasMore: boolean;
  loadMore: () => void;
  tab: MediaTab;
  setTab: (tab: MediaTab) => void;
  /** The search word as typed; the list follows it once typing pauses. */
  search: string;
  setSearch: (search: string) => void;
  sortKey: SortKey;
  setSortKey: (key: SortKey) => void;
  sortOrder: SortOrder;
  flipSortOrder: () => void;
  selected: ReadonlySet<string>;
  allSelected: boolean;
  toggle: (id: string) => void;
  /** Selects every card listed, or none when all are. */
  toggleAll: () => void;
  deleteCard: (card: MyFileCard) => Promise<void>;
  deleteSelected: () => Promise<void>;
}

export function useMyFiles(): MyFiles {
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
  const startRequest = useLatestRequest();

  // A further page answered after the tab, search or sort changed belongs to the list before.
  const load = useCallback(
    async (shown: number) => {
      const first = shown === 0;
      const newest = startRequest();
      (first ? setLoading : setLoadingMore)(true);
      try {
        const answer = await CommandBridge.getInstance().getMyFilesPage(
          myFilesQuery(shown, appliedSearch, sortKey, sortOrder, tab),
        );
        if (!newest()) return;
        const more = answer.list.map(toCard);
        // A task finishing meanwhile moves the rows down by one: the repeated one is not listed twice.
        setCards((list) => {
          if (first) return more;
          const listed = new Set(list.map((c) => c.id));
          return [...list, ...more.filter((c) => !listed.has(c.id))];
        });
        setHasMore(answer.hasMore);
      } catch (error) {
        if (newest()) console.error('Failed to load my files:', error);
      } finally {
        if (newest()) {
          setLoading(false);
          setLoadingMore(false);
        }
      }
    },
    [appliedSearch, sortKey, sortOrder, tab, startRequest],
  );

  useEffect(() => {
    void load(0);
  }, [load]);

  useEffect(() => {
    const timer = setTimeout(() => setAppliedSearch(search), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [search]);

  const removeCards = (ids: string[]) => {
    setCards((list) => list.filter((c) => !ids.includes(c.id)));
    setSelected((set) => new Set([...set].filter((id) => !ids.includes(id))));
  };
  const allSelected = cards.length > 0 && selected.size === cards.length;

  return {
    cards,
    loading,
    loadingMore,
    hasMore,
    loadMore: () => {
      // Not while the first page is coming: it replaces the cards a further page would follow.
      if (hasMore && !loading && !loadingMore) void load(cards.length);
    },
    tab,
    setTab,
    search,
    setSearch,
    sortKey,
    setSortKey,
    sortOrder,
    flipSortOrder: () => setSortOrder((o) => (o === 'asc' ? 'desc' : 'asc')),
    selected,
    allSelected,
    toggle: (id) =>
      setSelected((set) => {
        const next = new Set(set);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    toggleAll: () => setSelected(allSelected ? new Set() : new Set(cards.map((c) => c.id))),
    deleteCard: async (card) => {
      try {
        await CommandBridge.getInstance().deleteTaskHistory(card.id);
        removeCards([card.id]);
      } catch (error) {
        console.error('Failed to delete file:', error);
      }
    },
    deleteSelected: async () => {
      const ids = [...selected];
      const results = await Promise.allSettled(ids.map((id) => CommandBridge.getInstance().deleteTaskHistory(id)));
      const failed = results.filter((r) => r.status === 'rejected');
      if (failed.length) console.error('Failed to batch delete:', (failed[0] as PromiseRejectedResult).reason);
      else {
        removeCards(ids);
        setSelected(new Set());
      }
    },
  };
}
