// Quick access, tool usage counts and the count of finished tasks not yet looked at; kept
// in local storage across runs.
import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { localStore, STORAGE_KEYS } from './storageKeys';
import { notifyOncePerFrame } from './notifyOncePerFrame';

export const RECENT_LIMIT = 10;

export interface AppStoreState {
  pinnedPaths: string[];
  recentPaths: string[];
  usageCounts: Record<string, number>;
  unreadFinishedCount: number;
}

export interface AppStoreActions {
  pinQuickAccess: (path?: string) => void;
  unpinQuickAccess: (path?: string) => void;
  togglePinQuickAccess: (path?: string) => void;
  recordRecentQuickAccess: (path?: string) => void;
  getSortedUsage: () => { path: string; count: number }[];
  incrementUnreadFinishedCount: () => void;
  resetUnreadFinishedCount: () => void;
}

export const initialAppState: AppStoreState = {
  pinnedPaths: [],
  recentPaths: [],
  usageCounts: {},
  unreadFinishedCount: 0,
};

/** Highest count first; equal counts keep the order in which the paths were first counted. */
export const sortUsage = (usageCounts: Record<string, number>): { path: string; count: number }[] =>
  Object.entries(usageCounts)
    .map(([path, count]) => ({ path, count }))
    .sort((a, b) => b.count - a.count);

// Any storage failure leaves the store working in memory.
const safeStorage: StateStorage = {
  getItem: (name) => {
    try {
      return localStore()?.getItem(name) ?? null;
    } catch {
      return null;
    }
  },
  setItem: (name, value) => {
    try {
      localStore()?.setItem(name, value);
    } catch {
      // in memory only
    }
  },
  removeItem: (name) => {
    try {
      localStore()?.removeItem(name);
    } catch {
      // in memory only
    }
  },
};

export const useAppStore = create<AppStoreState & AppStoreActions>()(
  persist(
    (set, get, api) => {
      // A burst of finished tasks counts each at once but renders the badge once per frame.
      notifyOncePerFrame(api);
      return {
        ...initialAppState,
        pinQuickAccess: (path) => {
          if (!path) return;
          set((s) => ({ pinnedPaths: [...s.pinnedPaths.filter((p) => p !== path), path] }));
        },
        unpinQuickAccess: (path) => {
          if (!path) return;
          set((s) => ({ pinnedPaths: s.pinnedPaths.filter((p) => p !== path) }));
        },
        togglePinQuickAccess: (path) => {
          if (!path) return;
          if (get().pinnedPaths.includes(path)) get().unpinQuickAccess(path);
          else get().pinQuickAccess(path);
        },
        recordRecentQuickAccess: (path) => {
          if (!path) return;
          set((s) => ({
            recentPaths: [path, ...s.recentPaths.filter((p) => p !== path)].slice(0, RECENT_LIMIT),
            usageCounts: { ...s.usageCounts, [path]: (s.usageCounts[path] ?? 0) + 1 },
          }));
        },
        getSortedUsage: () => sortUsage(get().usageCounts),
        incrementUnreadFinishedCount: () => set((s) => ({ unreadFinishedCount: s.unreadFinishedCount + 1 })),
        resetUnreadFinishedCount: () => set({ unreadFinishedCount: 0 }),
      };
    },
    {
      name: STORAGE_KEYS.appStore,
      version: 0,
      storage: createJSONStorage(() => safeStorage),
      partialize: (s): AppStoreState => ({
        pinnedPaths: s.pinnedPaths,
        recentPaths: s.recentPaths,
        usageCounts: s.usageCounts,
        unreadFinishedCount: s.unreadFinishedCount,
      }),
    },
  ),
);
