// The lifetime of one piece of asynchronous work (a video load, one media-source attempt):
// timers, element listeners and late answers registered through it end with it. A callback
// or answer of an ended scope does nothing, so code that was left cannot act on what
// replaced it, without any check of its own.
export interface Timer {
  cancel(): void;
}

export class Scope {
  private readonly controller = new AbortController();

  /** A scope that also ends when `parent` ends. */
  constructor(parent?: Scope) {
    if (!parent) return;
    if (parent.ended) this.end();
    else parent.signal.addEventListener('abort', () => this.end(), { once: true, signal: this.signal });
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get ended(): boolean {
    return this.controller.signal.aborted;
  }

  end(): void {
    this.controller.abort();
  }

  /** Runs `cleanup` when the scope ends (at once when it already has). */
  onEnd(cleanup: () => void): void {
    if (this.ended) cleanup();
    else this.signal.addEventListener('abort', cleanup, { once: true });
  }

  /** `fn`, doing nothing once the scope has ended. */
  guard<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void {
    return (...args) => {
      if (!this.ended) fn(...args);
    };
  }

  /** Settles as `promise` does while the scope lives; after its end it never settles, so
   *  nothing that awaits it runs on. */
  settle<T>(promise: Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      promise.then(
        (value) => !this.ended && resolve(value),
        (error: unknown) => !this.ended && reject(error),
      );
    });
  }

  timer(ms: number, fn: () => void): Timer {
    const id = setTimeout(this.guard(fn), ms);
    this.onEnd(() => clearTimeout(id));
    return { cancel: () => clearTimeout(id) };
  }

  listen(target: EventTarget, name: string, fn: () => void, options: { once?: boolean } = {}): void {
    if (this.ended) return;
    target.addEventListener(name, this.guard(fn), { ...options, signal: this.signal });
  }
}
