// The page's one way to the shell. Inside the window it speaks to the WebKitGTK message
// handler; in browser tests a stand-in (installed before the page's scripts through
// `window.__NOLU_STAND_IN__`) plays the shell; anywhere else every call is refused.
import { ShellStandIn } from './standin';
import {
  BaseDirectory,
  DragDropEvents,
  type ByteChannel,
  type DragDropPayload,
  type EventHandler,
  type FileSrcPurpose,
  type InvokeArgs,
  type ShellTransport,
  type UnlistenFn,
} from './types';
import { WebkitTransport } from './webkit';

export * from './types';
export { ShellStandIn } from './standin';
export { WebkitTransport } from './webkit';
export { GRANTED_FACILITY_KEYS } from './permissions';

declare global {
  interface Window {
    /** Set by a browser test before the page loads: configures the stand-in. */
    __NOLU_STAND_IN__?: (standIn: ShellStandIn) => void;
    /** The stand-in in use, for the test to drive. */
    __NOLU_STAND_IN_INSTANCE__?: ShellStandIn;
  }
}

export const SHELL_UNAVAILABLE = 'the desktop shell runtime is unavailable';

class UnavailableTransport implements ShellTransport {
  readonly isDesktopShell = false;
  async invoke<T>(cmd: string): Promise<T> {
    console.warn(`invoke("${cmd}") skipped: the page does not run inside the desktop shell`);
    throw new Error(SHELL_UNAVAILABLE);
  }
  async listen(): Promise<UnlistenFn> {
    return () => {};
  }
  createChannel(onmessage?: (bytes: ArrayBuffer) => void): ByteChannel {
    return { id: 0, onmessage: onmessage ?? (() => {}), toJSON: () => '__CHANNEL__:0' };
  }
  convertFileSrc(path: string): string {
    return path;
  }
}

let current: ShellTransport | undefined;

function chooseTransport(): ShellTransport {
  if (typeof window !== 'undefined') {
    if (window.__NOLU_IPC__) return new WebkitTransport(window.__NOLU_IPC__);
    if (window.__NOLU_STAND_IN__) {
      const standIn = new ShellStandIn();
      window.__NOLU_STAND_IN__(standIn);
      window.__NOLU_STAND_IN_INSTANCE__ = standIn;
      return standIn;
    }
  }
  return new UnavailableTransport();
}

/** The transport of this page, chosen once. */
export function getTransport(): ShellTransport {
  current ??= chooseTransport();
  return current;
}

/** Replaces the transport (unit tests). */
export function setTransport(transport: ShellTransport | undefined): void {
  current = transport;
}

export const isDesktopShell = (): boolean => getTransport().isDesktopShell;

export const invoke = <T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> => getTransport().invoke<T>(cmd, args);

export const listen = <T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> =>
  getTransport().listen<T>(event, handler);

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export const createChannel = (onmessage?: (bytes: ArrayBuffer) => void): ByteChannel =>
  getTransport().createChannel(onmessage);

export const fileSrc = (path: string, purpose?: FileSrcPurpose): string => getTransport().convertFileSrc(path, purpose);

export type DragDropKind = keyof typeof DragDropEvents;

/** The shell's drag-and-drop events of files onto the window. */
export async function onDragDropEvent(
  handler: (kind: DragDropKind, payload: DragDropPayload) => void,
): Promise<UnlistenFn> {
  const kinds = Object.keys(DragDropEvents) as DragDropKind[];
  const unlisteners = await Promise.all(
    kinds.map((kind) => listen<DragDropPayload>(DragDropEvents[kind], (e) => handler(kind, e.payload ?? {}))),
  );
  return () => unlisteners.forEach((fn) => fn());
}

export const resolveDirectory = (directory: number): Promise<string> =>
  invoke<string>('plugin:path|resolve_directory', { directory });
export const downloadDir = (): Promise<string> => resolveDirectory(BaseDirectory.Download);
export const resourceDir = (): Promise<string> => resolveDirectory(BaseDirectory.Resource);
