import { afterEach, describe, expect, it, vi } from 'vitest';

import { getTransport, invoke, isDesktopShell, listen, setTransport, SHELL_UNAVAILABLE } from './index';
import { toArrayBuffer } from './channel';
import { ShellStandIn } from './standin';
import { convertFileSrc } from './types';
import { decodeAnswer, encodeMessage, WebkitTransport, type NativeIpc, type WireMessage } from './webkit';

function fakeIpc(answer: (message: WireMessage) => string) {
  const posted: WireMessage[] = [];
  let eventSink: (name: string, payload: unknown) => void = () => {};
  let channelSink: (id: number, bytes: ArrayBuffer) => void = () => {};
  const ipc: NativeIpc = {
    post: async (message) => {
      posted.push(message);
      return answer(message);
    },
    onEvent: (sink) => (eventSink = sink),
    onChannel: (sink) => (channelSink = sink),
  };
  return {
    ipc,
    posted,
    event: (n: string, p: unknown) => eventSink(n, p),
    block: (id: number, b: ArrayBuffer) => channelSink(id, b),
  };
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });
const fail = (error: string) => JSON.stringify({ ok: false, error });

describe('WebkitTransport', () => {
  it('sends the arguments as JSON text and resolves with the value', async () => {
    const native = fakeIpc(() => ok({ h264_hardware: true }));
    const transport = new WebkitTransport(native.ipc);
    await expect(transport.invoke('check_hardware_acceleration')).resolves.toEqual({ h264_hardware: true });
    await transport.invoke('get_my_files', { limit: 10, keyword: undefined });
    expect(native.posted[0]).toEqual({ cmd: 'check_hardware_acceleration', args: '{}' });
    expect(JSON.parse(native.posted[1].args!)).toEqual({ limit: 10 });
  });

  it('rejects with the native error text unchanged', async () => {
    const transport = new WebkitTransport(fakeIpc(() => fail('[PLAYER] 音频播放器未初始化')).ipc);
    await expect(transport.invoke('audio_player_play')).rejects.toBe('[PLAYER] 音频播放器未初始化');
    const broken = new WebkitTransport({
      ...fakeIpc(() => '').ipc,
      post: async () => Promise.reject(new Error('gone')),
    });
    await expect(broken.invoke('x')).rejects.toBe('gone');
  });

  it('delivers events to their listeners in order and stops after unlisten', async () => {
    const native = fakeIpc((m) => ok(m.cmd === 'plugin:event|listen' ? 1 : null));
    const transport = new WebkitTransport(native.ipc);
    const seen: unknown[] = [];
    const unlisten = await transport.listen('media_task_event', (e) => seen.push(e.payload));
    await transport.listen('other', () => seen.push('other'));
    native.event('media_task_event', { progress: 1 });
    native.event('media_task_event', { progress: 2 });
    unlisten();
    native.event('media_task_event', { progress: 3 });
    expect(seen).toEqual([{ progress: 1 }, { progress: 2 }]);
    expect(native.posted.map((m) => m.cmd)).toContain('plugin:event|unlisten');
  });

  it('passes channels as markers and hands their blocks to the callback', async () => {
    const native = fakeIpc(() => ok(null));
    const transport = new WebkitTransport(native.ipc);
    const blocks: string[] = [];
    const channel = transport.createChannel((bytes) => blocks.push(new TextDecoder().decode(bytes)));
    await transport.invoke('video_mse_stream_open', { path: '/a.mp4', chunkChannel: channel, startSeconds: 0 });
    expect(JSON.parse(native.posted[0].args!).chunkChannel).toBe(`__CHANNEL__:${channel.id}`);
    native.block(channel.id, new TextEncoder().encode('one').buffer as ArrayBuffer);
    native.block(channel.id + 100, new TextEncoder().encode('lost').buffer as ArrayBuffer);
    native.block(channel.id, new TextEncoder().encode('two').buffer as ArrayBuffer);
    expect(blocks).toEqual(['one', 'two']);
  });

  it('sends raw bytes base64-encoded', () => {
    expect(encodeMessage('upload', new Uint8Array([77, 97, 110]))).toEqual({ cmd: 'upload', raw: 'TWFu' });
  });

  it('reads answers that are not its own as errors', () => {
    expect(decodeAnswer('plain text')).toEqual({ ok: false, error: 'plain text' });
    expect(decodeAnswer(ok(3))).toEqual({ ok: true, value: 3 });
  });
});

describe('ShellStandIn', () => {
  it('refuses like the shell', async () => {
    const standIn = new ShellStandIn();
    await expect(standIn.invoke('plugin:window|set_title', { title: 'x' })).rejects.toBe(
      'Command plugin:window|set_title not allowed by ACL',
    );
    await expect(standIn.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
    await expect(standIn.invoke('plugin:app|version')).resolves.toBe('0.1.7');
  });

  it('answers with handlers and records calls as JSON', async () => {
    const standIn = new ShellStandIn().handle('get_my_files', (args) => [args.limit]);
    standIn.handle('media_task_submit', () => {
      throw new Error('[TASK_SUBMIT] bad');
    });
    await expect(standIn.invoke('get_my_files', { limit: 11, keyword: undefined })).resolves.toEqual([11]);
    await expect(standIn.invoke('media_task_submit', {})).rejects.toBe('[TASK_SUBMIT] bad');
    expect(standIn.calls[0]).toEqual({ cmd: 'get_my_files', args: { limit: 11 } });
  });

  it('emits events and channel blocks', async () => {
    const standIn = new ShellStandIn();
    const seen: unknown[] = [];
    await standIn.listen('single-instance', (e) => seen.push(e.payload));
    await standIn.emit('single-instance', { args: ['nolu'], cwd: '/' });
    expect(seen).toEqual([{ args: ['nolu'], cwd: '/' }]);
    const got: number[] = [];
    const channel = standIn.createChannel((bytes) => got.push(bytes.byteLength));
    const big = new Uint8Array(10);
    expect(standIn.send(channel, big.subarray(2, 5))).toBe(true);
    expect(standIn.send(JSON.parse(JSON.stringify({ c: channel })).c, big)).toBe(true);
    expect(got).toEqual([3, 10]);
  });
});

describe('the page transport', () => {
  afterEach(() => setTransport(undefined));

  it('refuses every call outside the shell', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('get_device_id')).rejects.toThrow(SHELL_UNAVAILABLE);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('uses a transport set in its place', async () => {
    const standIn = new ShellStandIn().handle('get_device_id', () => 'device');
    setTransport(standIn);
    expect(getTransport()).toBe(standIn);
    await expect(invoke('get_device_id')).resolves.toBe('device');
    const seen: string[] = [];
    await listen('x', (e) => seen.push(e.event));
    await standIn.emit('x', 1);
    expect(seen).toEqual(['x']);
  });

  it('converts file paths and copies views exactly', () => {
    expect(convertFileSrc('/home/u/My Videos/a#1.mp4')).toBe(
      'nolu-asset://localhost/%2Fhome%2Fu%2FMy%20Videos%2Fa%231.mp4',
    );
    const buffer = new Uint8Array([1, 2, 3, 4, 5]);
    expect(Array.from(new Uint8Array(toArrayBuffer(buffer.subarray(1, 3))))).toEqual([2, 3]);
  });
});
