// Page stores kept for the window's session: the tools' lists and the metadata form are
// written to the web view's session storage after every change and read back when the store
// is made. So when the page's process ends unexpectedly and the window loads the page again,
// the lists and a half-filled form come back as they were; a new run of the program (a new
// session) starts empty, as before. Without session storage the store works in memory only.
import type { StateCreator } from 'zustand';
import { createJSONStorage, persist, type PersistStorage, type StateStorage } from 'zustand/middleware';

/** Session-storage keys of the kept stores. */
export const SESSION_KEYS = {
  converter: 'session:converter',
  compressor: 'session:compressor',
  denoise: 'session:denoise',
  watermark: 'session:watermark',
  metadata: 'session:metadata',
  taskQueue: 'session:task-queue',
} as const;

/** Session storage when the page may use it, else nothing. */
export function sessionStore(): Storage | undefined {
  try {
    return typeof window !== 'undefined' && window.sessionStorage ? window.sessionStorage : undefined;
  } catch {
    return undefined;
  }
}

// A full or blocked storage never reaches the pages: the store then lives in memory.
const safeSessionStorage: StateStorage = {
  getItem: (name) => {
    try {
      return sessionStore()?.getItem(name) ?? null;
    } catch {
      return null;
    }
  },
  setItem: (name, value) => {
    try {
      sessionStore()?.setItem(name, value);
    } catch {
      // in memory only
    }
  },
  removeItem: (name) => {
    try {
      sessionStore()?.removeItem(name);
    } catch {
      // in memory only
    }
  },
};

/** How long a change waits before the kept copies are written (a reload loses at most this). */
export const KEPT_COPY_DELAY_MS = 250;

// The kept copies not yet written, by key, each with the state it was last given.
const dueCopies = new Map<string, () => void>();
let copyTimer: ReturnType<typeof setTimeout> | undefined;

/** Writes every kept copy that is due now (also when the page is hidden or goes away). */
export function writeKeptCopies(): void {
  if (copyTimer !== undefined) clearTimeout(copyTimer);
  copyTimer = undefined;
  const due = [...dueCopies.values()];
  dueCopies.clear();
  for (const write of due) write();
}

function watchPageLeaving(): void {
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  window.addEventListener('pagehide', writeKeptCopies);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') writeKeptCopies();
  });
}
watchPageLeaving();

/** Makes `write` the due copy of `name`, written with the others within KEPT_COPY_DELAY_MS. */
function writeSoon(name: string, write: () => void): void {
  dueCopies.set(name, write);
  copyTimer ??= setTimeout(writeKeptCopies, KEPT_COPY_DELAY_MS);
}

/**
 * The kept copies are written together a moment after the last change, each with its state as
 * it is then: a list of 500 entries changed entry by entry, chunk by chunk, is written out a
 * few times, not once per change (each copy is the whole list in JSON).
 */
function deferredSessionStorage<P>(): PersistStorage<P> {
  const json = createJSONStorage<P>(() => safeSessionStorage) as PersistStorage<P>;
  return {
    getItem: (name) => json.getItem(name),
    setItem: (name, value) => writeSoon(name, () => void json.setItem(name, value)),
    removeItem: (name) => {
      dueCopies.delete(name);
      return json.removeItem(name);
    },
  };
}

export interface SessionKeepOptions<S, P> {
  /** The fields kept: data only, never actions. */
  pick: (state: S) => P;
  /** Fields worked out again from the kept ones (an index, say). */
  derive?: (kept: P) => Partial<S>;
}

/** Wraps a store definition so that its picked fields are kept under `key` for the session. */
export function keptForSession<S, P>(key: string, creator: StateCreator<S>, options: SessionKeepOptions<S, P>) {
  return persist<S, [], [], P>(creator, {
    name: key,
    version: 0,
    storage: deferredSessionStorage<P>(),
    partialize: options.pick,
    merge: (kept, current) => {
      if (!kept || typeof kept !== 'object') return current;
      const restored = kept as P;
      return { ...current, ...restored, ...(options.derive?.(restored) ?? {}) };
    },
  });
}

/** Reads a kept value (outside a store: the task queue's registrations). */
export function readSessionValue<T>(key: string): T | undefined {
  const text = safeSessionStorage.getItem(key);
  if (typeof text !== 'string' || text === '') return undefined;
  try {
    return JSON.parse(text) as T;
  } catch {
    return undefined;
  }
}

export function writeSessionValue(key: string, value: unknown): void {
  void safeSessionStorage.setItem(key, JSON.stringify(value));
}

/**
 * Writes a kept value (outside a store) with the stores' kept copies, so a value that changes
 * at every task event is written a few times a second, not once per event: each write is the
 * whole value in JSON, and 500 tasks ending one by one wrote it 500 times.
 */
export function writeSessionValueSoon(key: string, value: unknown): void {
  writeSoon(key, () => writeSessionValue(key, value));
}

/**
 * What this window session kept for the page, read before any store is made: the number of
 * entries of each tool's list and whether a metadata form was being filled. Nothing when the
 * session kept nothing (the page's first load in this window).
 */
export function keptSessionSummary(): Record<string, number> | undefined {
  const stateOf = (key: string) => readSessionValue<{ state?: Record<string, unknown> }>(key)?.state;
  const count = (key: string, field: string) => {
    const list = stateOf(key)?.[field];
    return Array.isArray(list) ? list.length : 0;
  };
  const summary = {
    converter: count(SESSION_KEYS.converter, 'tasks'),
    compressor: count(SESSION_KEYS.compressor, 'tasks'),
    denoise: count(SESSION_KEYS.denoise, 'tasks'),
    watermark: count(SESSION_KEYS.watermark, 'queueTasks'),
    metadataForm: stateOf(SESSION_KEYS.metadata)?.fileInfo ? 1 : 0,
    runningTasks: readSessionValue<{ pending?: unknown[] }>(SESSION_KEYS.taskQueue)?.pending?.length ?? 0,
  };
  return Object.values(summary).some((n) => n > 0) ? summary : undefined;
}
