// A store whose subscribers (the pages' hooks) hear of its changes at most once per frame. Its
// state changes at once, so every reader of `getState` sees each change as it is made; only
// the telling is gathered: a probe chunk answering for sixteen entries, or a burst of task
// events, renders the page once instead of once per entry. A hook's render for a store
// change is a synchronous one; told once per task event, hundreds of events in a row gave
// hundreds of synchronous renders back to back, the page's other (deferred) updates never got
// their turn, and React stopped with its "maximum update depth" error (#185). Told once per
// frame, the deferred work runs between two of them. A change the user makes with a click or
// a key is told at once: a controlled checkbox or field must show its new value in the same
// event, or React puts the old one back until the next frame.
import type { StoreApi } from 'zustand';

/** The longest a change waits to be told when the page paints no frames (a hidden window). */
const LATEST_TELL_MS = 100;

/** Runs `tell` at the next frame, or after LATEST_TELL_MS when no frame comes first. */
function atNextFrame(tell: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    tell();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
  setTimeout(once, typeof requestAnimationFrame === 'function' ? LATEST_TELL_MS : 0);
}

type Listener<S> = (state: S, previous: S) => void;

const USER_INPUT = new Set([
  'click',
  'input',
  'change',
  'keydown',
  'keyup',
  'pointerdown',
  'pointerup',
  'mousedown',
  'mouseup',
  'submit',
  'drop',
  'paste',
]);

/** Whether the code runs inside the browser's dispatch of the user's own click or key. */
function inUserInput(): boolean {
  const event = typeof window === 'undefined' ? undefined : (window as { event?: Event }).event;
  return event !== undefined && event.isTrusted && USER_INPUT.has(event.type);
}

/** Replaces `api.subscribe`; call it in the store's creator, before the store is first used. */
export function notifyOncePerFrame<S>(api: StoreApi<S>): void {
  const listeners = new Set<Listener<S>>();
  let previous: S | undefined;
  let due = false;
  const tell = () => {
    if (!due) return;
    due = false;
    const before = previous as S;
    previous = undefined;
    const state = api.getState();
    if (Object.is(state, before)) return;
    for (const listener of [...listeners]) listener(state, before);
  };
  api.subscribe((_, before) => {
    if (!due) {
      due = true;
      previous = before;
      atNextFrame(tell);
    }
    if (inUserInput()) tell();
  });
  api.subscribe = (listener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
}
