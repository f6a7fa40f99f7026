import { afterEach, describe, expect, it, vi } from 'vitest';
import { controlled, FakeShell, flush } from '../test/fakeShell';
import { CommandBridge } from './CommandBridge';
import { BridgeEventWaitError, formatUnknownError } from './errors';

afterEach(() => vi.useRealTimers());

describe('event hub', () => {
  it('keeps one shell listener per name and removes it with the last subscriber', async () => {
    const shell = new FakeShell();
    const bridge = new CommandBridge(shell);
    const seen: string[] = [];
    const offA = await bridge.on('media_task_event', (p) => seen.push(`a${p}`));
    const offB = await bridge.on('media_task_event', (p) => seen.push(`b${p}`));
    shell.emit('media_task_event', 1);
    expect(shell.listenCalls).toBe(1);
    offA();
    offA();
    shell.emit('media_task_event', 2);
    expect(shell.unlistenCalls).toBe(0);
    offB();
    expect(shell.unlistenCalls).toBe(1);
    shell.emit('media_task_event', 3);
    expect(seen).toEqual(['a1', 'b1', 'b2']);
  });

  it('shares a registration still on its way', async () => {
    const shell = new FakeShell();
    const gate = controlled<void>();
    shell.listenDelay = gate.promise;
    const bridge = new CommandBridge(shell);
    const first = bridge.on('x', () => {});
    const second = bridge.on('x', () => {});
    gate.resolve();
    const [offFirst, offSecond] = await Promise.all([first, second]);
    expect(shell.listenCalls).toBe(1);
    offFirst();
    offSecond();
    expect(shell.unlistenCalls).toBe(1);
  });

  it('outside the shell delivers in-page emits only', async () => {
    const shell = new FakeShell();
    shell.isDesktopShell = false;
    const bridge = new CommandBridge(shell);
    const seen: unknown[] = [];
    const off = await bridge.on('ping', (p) => seen.push(p));
    await bridge.emit('ping', { n: 1 });
    off();
    await bridge.emit('ping', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(shell.listenCalls).toBe(0);
  });

  it('clear drops every listener', async () => {
    const shell = new FakeShell();
    const bridge = new CommandBridge(shell);
    await bridge.on('a', () => {});
    await bridge.on('b', () => {});
    bridge.clear();
    expect(shell.unlistenCalls).toBe(2);
  });
});

describe('event waiters', () => {
  it('settles with the first payload the filter accepts and then unsubscribes', async () => {
    const shell = new FakeShell();
    const bridge = new CommandBridge(shell);
    const waiter = bridge.createEventWaiter<{ id: number }>('e', { filter: (p) => p.id === 2 });
    await flush();
    shell.emit('e', { id: 1 });
    shell.emit('e', { id: 2 });
    await expect(waiter.promise).resolves.toEqual({ id: 2 });
    expect(shell.unlistenCalls).toBe(1);
  });

  it.each([
    ['timeout', 'Event "media_thumbnail" timeout'],
    ['cancel', 'Event "media_thumbnail" cancelled'],
    ['abort with a reason', 'Event "media_thumbnail" aborted: user left'],
    ['abort before registration', 'Event "media_thumbnail" aborted: early'],
  ])('reports %s', async (how, text) => {
    vi.useFakeTimers();
    const bridge = new CommandBridge(new FakeShell());
    const controller = new AbortController();
    if (how === 'abort before registration') controller.abort('early');
    const waiter = bridge.createEventWaiter('media_thumbnail', { timeoutMs: 50, signal: controller.signal });
    const outcome = waiter.promise.then(
      () => undefined,
      (e: BridgeEventWaitError) => e,
    );
    await vi.advanceTimersByTimeAsync(0);
    if (how === 'cancel') waiter.cancel();
    if (how === 'abort with a reason') controller.abort('user left');
    await vi.advanceTimersByTimeAsync(60);
    const error = (await outcome)!;
    expect(error.name).toBe('BridgeEventWaitError');
    expect(error.message).toBe(text);
    expect(error.event).toBe('media_thumbnail');
    expect(error.details.timeoutMs).toBe(50);
  });

  it('formats any failure value', () => {
    const plain = new Error('m');
    plain.stack = '';
    expect(formatUnknownError(plain)).toBe('m');
    expect(formatUnknownError('text')).toBe('text');
    expect(formatUnknownError({ a: 1 })).toBe('{"a":1}');
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(formatUnknownError(circular)).toBe('[object Object]');
    expect(formatUnknownError(undefined)).toBe('undefined');
  });
});

describe('thumbnail requests', () => {
  const result = {
    thumbnailPath: '/t/thumb.jpg',
    dataUrl: null,
    width: 160,
    height: 90,
    sourceWidth: 1920,
    sourceHeight: 1080,
  };

  it('listens before the command goes out and ignores answers for other requests', async () => {
    const shell = new FakeShell();
    shell.handle('generate_media_thumbnail', (args) => {
      expect(shell.listeners.get('media_thumbnail')?.length).toBe(1);
      setTimeout(() => {
        shell.emit('media_thumbnail', { requestId: 'other', result: null, error: 'not mine' });
        shell.emit('media_thumbnail', { requestId: args!.requestId, result, error: null });
      }, 0);
      return null;
    });
    const bridge = new CommandBridge(shell);
    await expect(bridge.getMediaThumbnailSrc('/a.mp4', { width: 160, height: 90, fitMode: 'cover' })).resolves.toBe(
      'asset:/t/thumb.jpg',
    );
    expect(shell.calls[0].args).toMatchObject({
      path: '/a.mp4',
      options: { width: 160, height: 90, fitMode: 'cover' },
    });
  });

  it('answers null with neither result nor error, and fails with the backend error', async () => {
    const answers = [
      { result: null, error: null },
      { result: null, error: '[THUMBNAIL] 文件不存在: /a.mp4' },
    ];
    const shell = new FakeShell().handle('generate_media_thumbnail', (args) => {
      const answer = answers.shift();
      setTimeout(() => shell.emit('media_thumbnail', { requestId: args!.requestId, ...answer }), 0);
      return null;
    });
    const bridge = new CommandBridge(shell);
    await expect(bridge.generateMediaThumbnail('/a.mp4', {})).resolves.toBeNull();
    const error = await bridge.generateMediaThumbnail('/a.mp4', { width: 1 }).catch((e) => e);
    const requestId = shell.calls[1].args && (shell.calls[1].args as Record<string, unknown>).requestId;
    expect(error.message).toBe(
      `generateMediaThumbnail backend error: [THUMBNAIL] 文件不存在: /a.mp4 | detail=${JSON.stringify({ requestId, path: '/a.mp4', options: { width: 1 } })}`,
    );
  });

  it('describes a missed answer with the request detail', async () => {
    vi.useFakeTimers();
    const shell = new FakeShell().handle('generate_media_thumbnail', () => null);
    const bridge = new CommandBridge(shell);
    const timedOut = bridge.generateMediaThumbnail('/a.mp4', { width: 1920 }, { timeoutMs: 20 }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(30);
    const error = await timedOut;
    const requestId = (shell.calls[0].args as Record<string, unknown>).requestId;
    const detail = { requestId, path: '/a.mp4', options: { width: 1920 }, timeoutMs: 20, aborted: false };
    expect(error.message).toBe(
      `generateMediaThumbnail failed: ${error.reason.stack} | detail=${JSON.stringify(detail)}`,
    );
    expect(error.message).toContain('Event "media_thumbnail" timeout');
    expect(error.name).toBe('BridgeEventWaitError');
    expect(error.details).toEqual({ ...detail, timeoutMs: 20 });

    const controller = new AbortController();
    controller.abort('gone');
    const aborted = await bridge.generateMediaThumbnail('/b.mp4', {}, { signal: controller.signal }).catch((e) => e);
    expect(aborted.message).toContain('Event "media_thumbnail" aborted: gone');
    expect(aborted.message).toMatch(/"options":\{\},"aborted":true,"abortReason":"gone"\}$/);
  });

  it('passes a refused command on and cancels its waiter', async () => {
    const shell = new FakeShell().handle('generate_media_thumbnail', () => {
      throw '[THUMBNAIL] busy';
    });
    const bridge = new CommandBridge(shell);
    await expect(bridge.generateMediaThumbnail('/a.mp4', {})).rejects.toMatchObject({
      code: 'THUMBNAIL',
      message: 'busy',
    });
    await flush();
    expect(shell.unlistenCalls).toBe(1);
  });
});
