// What the page reaches of the desktop shell. Two implementations share this interface:
// the WebKitGTK transport inside the window, and the in-page stand-in used by browser tests.
// Code above this layer never knows which one is below.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface ShellEvent<T = unknown> {
  /** The event's name, e.g. "media_task_event". */
  event: string;
  /** The payload as the native side sent it (parsed JSON). */
  payload: T;
  /** The local subscription that received it. */
  id: number;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

/** Ordered bytes from one native command call (video frames, stream chunks). */
export interface ByteChannel {
  readonly id: number;
  onmessage: (bytes: ArrayBuffer) => void;
  /** How the channel travels as a command argument. */
  toJSON(): string;
}

export interface ShellTransport {
  /** True inside the desktop shell (and in the stand-in, which plays the shell). */
  readonly isDesktopShell: boolean;
  /** Calls a command; rejects with the native error text (a string) when it fails. */
  invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>;
  /** Subscribes to an event sent to the window. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  /** A new byte channel to pass as a command argument. */
  createChannel(onmessage?: (bytes: ArrayBuffer) => void): ByteChannel;
  /** The address the web view loads a local file from ('media' for <video>/<audio> sources). */
  convertFileSrc(path: string, purpose?: FileSrcPurpose): string;
}

/** Directory keys of `plugin:path|resolve_directory`. */
export const BaseDirectory = {
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Resource: 11,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Executable: 19,
  Font: 20,
  Home: 21,
  Runtime: 22,
  Template: 23,
} as const;

/** The shell's drag-and-drop events, with the dropped paths and the pointer position. */
export const DragDropEvents = {
  enter: 'nolu://drag-enter',
  over: 'nolu://drag-over',
  drop: 'nolu://drag-drop',
  leave: 'nolu://drag-leave',
} as const;

export interface DragDropPayload {
  /** A path whose name is not UTF-8 comes as a "file://" URL (lib/path's isUnnamedPath). */
  paths?: string[];
  position?: { x: number; y: number };
}

export const CHANNEL_PREFIX = '__CHANNEL__:';
export const ASSET_ORIGIN = 'nolu-asset://localhost';

/** Media elements cannot read the asset scheme: in the window they get the media server's address. */
export type FileSrcPurpose = 'asset' | 'media';

export function convertFileSrc(path: string): string {
  return `${ASSET_ORIGIN}/${encodeURIComponent(path)}`;
}
