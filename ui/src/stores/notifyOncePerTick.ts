// A store whose subscribers (the pages' hooks) hear of its changes once per turn of the event
// loop. Its state changes at once, so every reader of `getState` sees each change as it is
// made; only the telling is gathered: a probe chunk answering for sixteen entries, or a burst
// of task events, renders the page once instead of once per entry.
import type { StoreApi } from 'zustand';

type Listener<S> = (state: S, previous: S) => void;

/** Replaces `api.subscribe`; call it in the store's creator, before the store is first used. */
export function notifyOncePerTick<S>(api: StoreApi<S>): void {
  const listeners = new Set<Listener<S>>();
  let previous: S | undefined;
  let due = false;
  const tell = () => {
    due = false;
    const before = previous as S;
    previous = undefined;
    const state = api.getState();
    if (Object.is(state, before)) return;
    for (const listener of [...listeners]) listener(state, before);
  };
  api.subscribe((_, before) => {
    if (due) return;
    due = true;
    previous = before;
    queueMicrotask(tell);
  });
  api.subscribe = (listener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
}
