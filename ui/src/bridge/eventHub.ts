// Native events for the pages: one shell listener per event name however many subscribers
// it has, and waiters that turn one awaited event into a promise.
import type { ShellTransport, UnlistenFn } from '../shell';
import { BridgeEventWaitError, type WaitEnd } from './errors';

export type EventCallback<T = unknown> = (payload: T) => void;

export interface EventWaiterOptions<T> {
  timeoutMs?: number;
  filter?: (payload: T) => boolean;
  signal?: AbortSignal;
}

export interface EventWaiter<T> {
  promise: Promise<T>;
  cancel: () => void;
}

export const DEFAULT_WAIT_MS = 15000;

export class EventHub {
  private readonly eventHandlers = new Map<string, Set<EventCallback>>();
  private readonly eventUnlisteners = new Map<string, UnlistenFn>();
  private readonly pendingRegistrations = new Map<string, Promise<void>>();
  private disposers: UnlistenFn[] = [];
  private readonly fallbackTarget = new EventTarget();

  constructor(private readonly transport: ShellTransport) {}

  async on<T = unknown>(name: string, callback: EventCallback<T>): Promise<() => void> {
    if (!this.transport.isDesktopShell) return this.onInPage(name, callback);
    let handlers = this.eventHandlers.get(name);
    if (!handlers) {
      handlers = new Set();
      this.eventHandlers.set(name, handlers);
    }
    const entry = callback as EventCallback;
    handlers.add(entry);
    try {
      await this.ensureShellListener(name);
    } catch (failure) {
      this.removeCallback(name, entry);
      throw failure;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.removeCallback(name, entry);
    };
  }

  /** Sends an event to the window's listeners and the native side (in-page only outside the shell). */
  async emit(name: string, payload?: unknown): Promise<void> {
    if (!this.transport.isDesktopShell) {
      this.fallbackTarget.dispatchEvent(new CustomEvent(name, { detail: payload }));
      return;
    }
    await this.transport.invoke('plugin:event|emit', { event: name, payload });
  }

  createEventWaiter<T = unknown>(name: string, options: EventWaiterOptions<T> = {}): EventWaiter<T> {
    const timeoutMs = options.timeoutMs ?? DEFAULT_WAIT_MS;
    const { filter, signal } = options;
    let settled = false;
    let unsubscribe: (() => void) | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let settle: (outcome: { payload: T } | { error: unknown }) => void = () => {};
    const fail = (kind: WaitEnd, reason?: unknown) =>
      settle({ error: new BridgeEventWaitError(name, kind, timeoutMs, reason) });
    const onAbort = () => fail('aborted', signal?.reason);

    const promise = new Promise<T>((resolve, reject) => {
      settle = (outcome) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        unsubscribe?.();
        signal?.removeEventListener('abort', onAbort);
        if ('error' in outcome) reject(outcome.error);
        else resolve(outcome.payload);
      };
    });
    this.on<T>(name, (payload) => {
      if (!filter || filter(payload)) settle({ payload });
    }).then(
      (off) => {
        if (settled) return off();
        unsubscribe = off;
        timer = setTimeout(() => fail('timeout'), timeoutMs);
        if (signal?.aborted) onAbort();
        else signal?.addEventListener('abort', onAbort, { once: true });
      },
      (failure) => settle({ error: failure }),
    );
    return { promise, cancel: () => fail('cancelled') };
  }

  once<T = unknown>(name: string, options?: EventWaiterOptions<T>): Promise<T> {
    return this.createEventWaiter<T>(name, options).promise;
  }

  /** Drops every subscription and every shell listener. */
  clear(): void {
    const disposers = this.disposers;
    this.disposers = [];
    this.eventHandlers.clear();
    this.eventUnlisteners.clear();
    for (const dispose of disposers) dispose();
  }

  private onInPage<T>(name: string, callback: EventCallback<T>): () => void {
    const listener = (event: Event) => callback((event as CustomEvent<T>).detail);
    this.fallbackTarget.addEventListener(name, listener);
    return () => this.fallbackTarget.removeEventListener(name, listener);
  }

  private ensureShellListener(name: string): Promise<void> {
    if (this.eventUnlisteners.has(name)) return Promise.resolve();
    const pending = this.pendingRegistrations.get(name);
    if (pending) return pending;
    const registration = this.transport
      .listen(name, (event) => this.deliver(name, event.payload))
      .then((unlisten) => {
        this.eventUnlisteners.set(name, unlisten);
        this.disposers.push(unlisten);
        // Everyone may have left while the registration was on its way.
        if (!this.eventHandlers.get(name)?.size) this.removeShellListener(name);
      })
      .finally(() => this.pendingRegistrations.delete(name));
    this.pendingRegistrations.set(name, registration);
    return registration;
  }

  private deliver(name: string, payload: unknown): void {
    const handlers = this.eventHandlers.get(name);
    if (!handlers) return;
    for (const handler of [...handlers]) handler(payload);
  }

  private removeCallback(name: string, callback: EventCallback): void {
    const handlers = this.eventHandlers.get(name);
    if (!handlers?.delete(callback) || handlers.size > 0) return;
    this.eventHandlers.delete(name);
    this.removeShellListener(name);
  }

  private removeShellListener(name: string): void {
    const unlisten = this.eventUnlisteners.get(name);
    if (!unlisten) return;
    this.eventUnlisteners.delete(name);
    this.disposers = this.disposers.filter((fn) => fn !== unlisten);
    unlisten();
  }
}
