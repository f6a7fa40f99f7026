// A shell for unit tests: records every call with its arguments exactly as passed, answers
// with handlers, and counts the event listeners registered and removed.
import type { ByteChannel, EventHandler, InvokeArgs, ShellTransport, UnlistenFn } from '../shell';

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export class FakeShell implements ShellTransport {
  isDesktopShell = true;
  readonly calls: { cmd: string; args: InvokeArgs | undefined }[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly listeners = new Map<string, EventHandler[]>();
  listenCalls = 0;
  unlistenCalls = 0;
  listenDelay: Promise<void> = Promise.resolve();
  readonly channels: { onmessage: (bytes: ArrayBuffer) => void }[] = [];

  handle(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return (await handler(args as Record<string, unknown> | undefined)) as T;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    // As the page's transports do: the handler is in place at once, the answer comes later.
    this.listenCalls++;
    const list = this.listeners.get(event) ?? [];
    list.push(handler as EventHandler);
    this.listeners.set(event, list);
    await this.listenDelay;
    return () => {
      this.unlistenCalls++;
      this.listeners.set(
        event,
        (this.listeners.get(event) ?? []).filter((h) => h !== handler),
      );
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload, id: 0 });
  }

  createChannel(onmessage?: (bytes: ArrayBuffer) => void): ByteChannel {
    const channel = { id: this.channels.length + 1, onmessage: onmessage ?? (() => {}), toJSON: () => 'channel' };
    this.channels.push(channel);
    return channel;
  }

  convertFileSrc(path: string): string {
    return `asset:${path}`;
  }
}

/** A promise settled from outside. */
export function controlled<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
