import { CHANNEL_PREFIX, type ByteChannel } from './types';

/** A byte channel registered in one page-wide table until the page goes away. */
export class Channel implements ByteChannel {
  onmessage: (bytes: ArrayBuffer) => void;
  constructor(
    readonly id: number,
    onmessage?: (bytes: ArrayBuffer) => void,
  ) {
    this.onmessage = onmessage ?? (() => {});
  }
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export class ChannelTable {
  private next = 1;
  private readonly channels = new Map<number, Channel>();

  create(onmessage?: (bytes: ArrayBuffer) => void): Channel {
    const channel = new Channel(this.next++, onmessage);
    this.channels.set(channel.id, channel);
    return channel;
  }

  deliver(id: number, bytes: ArrayBuffer): boolean {
    const channel = this.channels.get(id);
    if (!channel) return false;
    channel.onmessage(bytes);
    return true;
  }
}

/** An exact copy of the bytes a buffer or view holds (a view's offset and length respected). */
export function toArrayBuffer(data: ArrayBuffer | ArrayBufferView): ArrayBuffer {
  if (data instanceof ArrayBuffer) return data;
  const copy = new Uint8Array(data.byteLength);
  copy.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  return copy.buffer;
}

export function base64ToBytes(base64: string): Uint8Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    text += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(text);
}
