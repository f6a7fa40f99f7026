// The transport inside the desktop window. The shell injects `window.__NOLU_IPC__` before
// any page script runs: `post` hands a message to the native script message handler and
// resolves with the native answer, and the shell pushes events and channel blocks through
// the sinks registered here, in the order it sent them.
import { ListenerTable } from './listeners';
import { bytesToBase64, ChannelTable, toArrayBuffer } from './channel';
import {
  convertFileSrc,
  type ByteChannel,
  type FileSrcPurpose,
  type EventHandler,
  type InvokeArgs,
  type ShellTransport,
  type UnlistenFn,
} from './types';

/** One call as the native handler reads it: `args` is the argument object as JSON text. */
export interface WireMessage {
  cmd: string;
  args?: string;
  raw?: string;
}

/** The native answer: the command's value, or its error text unchanged. */
export type WireAnswer = { ok: true; value: unknown } | { ok: false; error: string };

export interface NativeIpc {
  post(message: WireMessage): Promise<string>;
  onEvent(sink: (name: string, payload: unknown) => void): void;
  onChannel(sink: (id: number, bytes: ArrayBuffer) => void): void;
}

declare global {
  interface Window {
    __NOLU_IPC__?: NativeIpc;
    __NOLU_SHELL__?: boolean;
    /** The loopback media server's address with its token (set by the shell before the page runs). */
    __NOLU_MEDIA_BASE__?: string;
  }
}

export function encodeMessage(cmd: string, args?: InvokeArgs): WireMessage {
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
    return { cmd, raw: bytesToBase64(new Uint8Array(toArrayBuffer(args))) };
  }
  // Channels serialise themselves ("__CHANNEL__:<id>"); absent values are left out.
  return { cmd, args: JSON.stringify(args ?? {}) };
}

export function decodeAnswer(text: unknown): WireAnswer {
  if (typeof text !== 'string') return { ok: false, error: String(text) };
  try {
    const answer = JSON.parse(text) as WireAnswer;
    if (answer && typeof answer === 'object' && typeof answer.ok === 'boolean') return answer;
  } catch {
    // fall through: not an answer of ours
  }
  return { ok: false, error: text };
}

export class WebkitTransport implements ShellTransport {
  readonly isDesktopShell = true;
  private readonly channels = new ChannelTable();
  private readonly listeners = new ListenerTable();

  constructor(private readonly ipc: NativeIpc) {
    ipc.onEvent((name, payload) => this.listeners.dispatch(name, payload));
    ipc.onChannel((id, bytes) => {
      this.channels.deliver(id, bytes);
    });
  }

  async invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
    let answerText: string;
    try {
      answerText = await this.ipc.post(encodeMessage(cmd, args));
    } catch (failure) {
      throw failure instanceof Error ? failure.message : String(failure);
    }
    const answer = decodeAnswer(answerText);
    if (!answer.ok) throw answer.error;
    return answer.value as T;
  }

  listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    return this.listeners.subscribe((cmd, args) => this.invoke(cmd, args), event, handler);
  }

  createChannel(onmessage?: (bytes: ArrayBuffer) => void): ByteChannel {
    return this.channels.create(onmessage);
  }

  convertFileSrc(path: string, purpose: FileSrcPurpose = 'asset'): string {
    const mediaBase = window.__NOLU_MEDIA_BASE__;
    if (purpose === 'media' && mediaBase) return `${mediaBase}${encodeURIComponent(path)}`;
    return convertFileSrc(path);
  }
}
