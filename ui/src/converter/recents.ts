// The formats recently chosen in each format selector, newest first, kept across runs.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { FormatEntry } from '../catalog';
import { localStore, STORAGE_KEYS } from '../stores/storageKeys';

export const RECENT_FORMATS_LIMIT = 10;
export const FOOTER_RECENTS_KEY = 'converter-footer';
export const ENTRY_RECENTS_KEY = 'converter-task-item';

export interface FormatRecentsState {
  recentsByKey: Record<string, FormatEntry[]>;
  addToRecents: (key: string, entry: FormatEntry) => void;
  clearRecents: (key: string) => void;
}

/** The list with `entry` first, its id nowhere else, at most ten long. */
export function withRecent(list: readonly FormatEntry[], entry: FormatEntry): FormatEntry[] {
  const { id, label, category } = entry;
  return [{ id, label, category }, ...list.filter((e) => e.id !== id)].slice(0, RECENT_FORMATS_LIMIT);
}

// Without local storage (blocked, or outside a page) the recents live in memory only.
const memory = new Map<string, string>();
const fallbackStorage = {
  getItem: (name: string) => memory.get(name) ?? null,
  setItem: (name: string, value: string) => void memory.set(name, value),
  removeItem: (name: string) => void memory.delete(name),
};

export const useFormatRecentsStore = create<FormatRecentsState>()(
  persist(
    (set) => ({
      recentsByKey: {},
      addToRecents: (key, entry) =>
        set((s) => ({ recentsByKey: { ...s.recentsByKey, [key]: withRecent(s.recentsByKey[key] ?? [], entry) } })),
      clearRecents: (key) => set((s) => ({ recentsByKey: { ...s.recentsByKey, [key]: [] } })),
    }),
    {
      name: STORAGE_KEYS.formatSelectorRecents,
      storage: createJSONStorage(() => localStore() ?? fallbackStorage),
      partialize: (s) => ({ recentsByKey: s.recentsByKey }),
    },
  ),
);
