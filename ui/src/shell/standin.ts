// The in-page stand-in of the shell for browser tests: same interface as the window's
// transport, commands answered by handlers the test registers, events and channel blocks
// sent by the test. It refuses facility keys outside the window's table with the shell's
// own texts and answers unknown commands as the shell does.
import { ListenerTable } from './listeners';
import { ChannelTable, toArrayBuffer } from './channel';
import { isGranted, notAllowedText, notFoundText } from './permissions';
import {
  convertFileSrc,
  type ByteChannel,
  type EventHandler,
  type InvokeArgs,
  type ShellTransport,
  type UnlistenFn,
} from './types';

export type StandInHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StandInOptions {
  name?: string;
  version?: string;
  identifier?: string;
}

export class ShellStandIn implements ShellTransport {
  readonly isDesktopShell = true;
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, StandInHandler>();
  private readonly listeners = new ListenerTable();
  private readonly channels = new ChannelTable();

  constructor(options: StandInOptions = {}) {
    this.handle('plugin:app|name', () => options.name ?? 'nolu');
    this.handle('plugin:app|version', () => options.version ?? '0.1.7');
    this.handle('plugin:app|identifier', () => options.identifier ?? 'com.nolu');
    this.handle('plugin:event|listen', (args) => args.handler ?? null);
    this.handle('plugin:event|unlisten', () => null);
    this.handle('plugin:deep-link|get_current', () => null);
    this.handle('plugin:log|log', () => null);
  }

  /** Answers `cmd` with the handler's value; a thrown text or Error becomes the rejection. */
  handle(cmd: string, handler: StandInHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
    // Through JSON, as the window would send it (channels become their markers).
    const sent =
      args instanceof Uint8Array || args instanceof ArrayBuffer
        ? { bytes: Array.from(new Uint8Array(toArrayBuffer(args))) }
        : (JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>);
    this.calls.push({ cmd, args: sent });
    if (!isGranted(cmd)) throw notAllowedText(cmd);
    const handler = this.handlers.get(cmd);
    if (!handler) throw notFoundText(cmd);
    try {
      return (await handler(sent)) as T;
    } catch (failure) {
      throw failure instanceof Error ? failure.message : String(failure);
    }
  }

  listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    return this.listeners.subscribe((cmd, args) => this.invoke(cmd, args), event, handler);
  }

  /** Sends an event to every listener, after the current task (as the window does). */
  emit(event: string, payload: unknown): Promise<void> {
    const copy: unknown = JSON.parse(JSON.stringify(payload ?? null));
    return Promise.resolve().then(() => {
      this.listeners.dispatch(event, copy);
    });
  }

  /** Sends one block through a channel the page passed to a command. */
  send(channel: ByteChannel | number | string, bytes: ArrayBuffer | ArrayBufferView): boolean {
    const id =
      typeof channel === 'number'
        ? channel
        : typeof channel === 'string'
          ? Number(channel.split(':').pop())
          : channel.id;
    return this.channels.deliver(id, toArrayBuffer(bytes));
  }

  createChannel(onmessage?: (bytes: ArrayBuffer) => void): ByteChannel {
    return this.channels.create(onmessage);
  }

  convertFileSrc(path: string): string {
    return convertFileSrc(path);
  }
}
