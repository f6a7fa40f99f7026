// The loader against a fake media element, media source and bridge: the decisions that the
// browser test cannot force quickly (full buffers, the two timers, stale loads).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NormalizedMediaDetails } from '../bridge/types';
import { VideoLoader, type VideoLoaderBridge } from './VideoLoader';

class FakeRanges {
  constructor(public spans: [number, number][] = []) {}
  get length() {
    return this.spans.length;
  }
  start(i: number) {
    return this.spans[i][0];
  }
  end(i: number) {
    return this.spans[i][1];
  }
}

class FakeSourceBuffer extends EventTarget {
  updating = false;
  full = false;
  timestampOffset = 0;
  buffered = new FakeRanges();
  appended: unknown[] = [];
  removed: [number, number][] = [];
  appendBuffer(block: unknown) {
    if (this.full)
      throw new DOMException("Failed to execute 'appendBuffer': The SourceBuffer is full", 'QuotaExceededError');
    this.appended.push(block);
    this.updating = true;
  }
  remove(start: number, end: number) {
    this.removed.push([start, end]);
    this.updating = true;
  }
  abort() {}
  /** The browser finishing the running append or removal. */
  done() {
    this.updating = false;
    this.dispatchEvent(new Event('updateend'));
  }
}

class FakeMediaSource extends EventTarget {
  static last: FakeMediaSource | undefined;
  static isTypeSupported = () => true;
  static refuseBuffers = false;
  readyState = 'closed';
  duration = NaN;
  buffer = new FakeSourceBuffer();
  ended = false;
  constructor() {
    super();
    FakeMediaSource.last = this;
  }
  addSourceBuffer() {
    if (FakeMediaSource.refuseBuffers) throw new Error('no decoder');
    return this.buffer;
  }
  endOfStream() {
    this.ended = true;
  }
  open() {
    this.readyState = 'open';
    this.dispatchEvent(new Event('sourceopen'));
  }
}

class FakeVideo extends EventTarget {
  src = '';
  currentTime = 0;
  paused = true;
  ended = false;
  buffered = new FakeRanges();
  play = vi.fn(() => Promise.resolve());
  load() {}
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  fire(name: string) {
    this.dispatchEvent(new Event(name));
  }
}

const details = (extension: string, duration = 20) =>
  ({
    extension,
    duration,
    streams: [{ index: 0, codec_type: 'video', codec_name: 'h264', width: 160, height: 90 }],
  }) as unknown as NormalizedMediaDetails;

function setUp() {
  const listeners = new Map<string, (payload: unknown) => void>();
  let chunk: ((bytes: ArrayBuffer) => void) | undefined;
  const bridge = {
    videoPlayerClose: vi.fn(async () => {}),
    getMediaDetails: vi.fn(async (path: string) => details(path.split('.').pop()!)),
    videoMseStreamOpen: vi.fn(async (_path: string, onChunk: (bytes: ArrayBuffer) => void) => {
      chunk = onChunk;
    }),
    videoMseStreamClose: vi.fn(async () => {}),
    on: vi.fn(async (name: string, callback: (payload: unknown) => void) => {
      listeners.set(name, callback);
      return () => listeners.delete(name);
    }),
    prepareVideoForWebPlayback: vi.fn(async () => ({
      playPath: '/cache/copy.mp4',
      prepared: true,
      reason: 'transcoded',
    })),
  } satisfies VideoLoaderBridge;
  const video = new FakeVideo();
  const view = { setError: vi.fn(), setAspectRatio: vi.fn(), requestReload: vi.fn() };
  const loader = new VideoLoader(
    video as unknown as HTMLVideoElement,
    {
      bridge,
      mediaUrl: (path) => `media:${path}`,
      fetch: vi.fn(async () => ({ ok: false, status: 404, body: null }) as unknown as Response),
      MediaSource: FakeMediaSource as unknown as typeof MediaSource,
    },
    view,
  );
  const lastError = () => view.setError.mock.calls.at(-1)?.[0];
  return {
    bridge,
    video,
    view,
    loader,
    lastError,
    block: (size = 4) => chunk!(new ArrayBuffer(size)),
    emit: (name: string, payload?: unknown) => listeners.get(name)?.(payload),
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

/** A live attempt with its media source open and the native stream running. */
async function liveAttempt(path = '/v/clip.mkv') {
  const env = setUp();
  const leave = env.loader.load(path, 0, false);
  await flush();
  FakeMediaSource.last!.open();
  await flush();
  return { ...env, leave, source: FakeMediaSource.last!, buffer: FakeMediaSource.last!.buffer };
}

beforeEach(() => {
  vi.useFakeTimers();
  URL.createObjectURL = vi.fn(() => 'blob:fake');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  vi.useRealTimers();
  FakeMediaSource.refuseBuffers = false;
});

describe('full source buffer', () => {
  it('keeps the block and frees what lies more than 40 s behind the playhead', async () => {
    const { block, buffer, video } = await liveAttempt();
    block();
    buffer.done();
    buffer.full = true;
    buffer.buffered.spans = [[0, 60]];
    video.currentTime = 60;
    block();
    expect(buffer.removed).toEqual([[0, 20]]);
    buffer.full = false;
    buffer.done();
    expect(buffer.appended).toHaveLength(2);
  });

  it('retries a held block when the playhead moves on, with nothing to free', async () => {
    const { block, buffer, video, view } = await liveAttempt();
    buffer.full = true;
    buffer.buffered.spans = [[0, 30]];
    video.currentTime = 30;
    block();
    expect(buffer.removed).toEqual([]);
    expect(buffer.appended).toHaveLength(0);
    buffer.full = false;
    video.fire('timeupdate');
    expect(buffer.appended).toHaveLength(1);
    expect(view.setError).not.toHaveBeenCalledWith(expect.stringContaining('full'));
  });

  it('signals the end of stream once the last block went in', async () => {
    const { block, buffer, source, emit } = await liveAttempt();
    block();
    emit('video-mse-stream-end');
    expect(source.ended).toBe(false);
    buffer.done();
    expect(source.ended).toBe(true);
  });
});

describe('live stream failures', () => {
  it('falls back to the prepared copy when the stream ends before any block', async () => {
    const { emit, video, lastError, bridge } = await liveAttempt();
    emit('video-mse-stream-end');
    await flush();
    expect(bridge.prepareVideoForWebPlayback).toHaveBeenCalledWith('/v/clip.mkv');
    expect(lastError()).toBe('mse stream ended without data');
    expect(video.src).toBe('media:/cache/copy.mp4');
  });

  it('falls back after 8 s without a first block', async () => {
    const { lastError, video } = await liveAttempt();
    await vi.advanceTimersByTimeAsync(7999);
    expect(video.src).toBe('blob:fake');
    await vi.advanceTimersByTimeAsync(1);
    expect(lastError()).toBe('mse first chunk timeout');
    expect(video.src).toBe('media:/cache/copy.mp4');
  });

  it('stops watching once the fallback source plays', async () => {
    // A fragmented file without a source buffer falls back to its own address, the load's
    // watchdog still running.
    FakeMediaSource.refuseBuffers = true;
    const { video, lastError } = await liveAttempt('/v/clip.frag.mp4');
    expect(lastError()).toBe('source buffer init failed: no decoder');
    video.currentTime = 4;
    video.fire('playing');
    await vi.advanceTimersByTimeAsync(20000);
    expect(lastError()).toBe('source buffer init failed: no decoder');
    expect(video.currentTime).toBe(4);
  });

  it('never lets the timers of a file act on the next one', async () => {
    const { loader, video, view } = await liveAttempt();
    loader.load('/v/next.mp4', 0, false);
    await flush();
    await vi.advanceTimersByTimeAsync(20000);
    expect(video.src).toBe('media:/v/next.mp4');
    expect(view.setError.mock.calls.every(([text]) => text === '')).toBe(true);
  });
});

describe('seeks in live mode', () => {
  it('restarts the stream only for a time outside the buffer and its tolerance', async () => {
    const { video, view, block } = await liveAttempt();
    block();
    video.buffered.spans = [[0, 3]];
    video.currentTime = 3.3;
    video.fire('seeking');
    expect(view.requestReload).not.toHaveBeenCalled();
    video.currentTime = 12;
    video.paused = false;
    video.fire('seeking');
    expect(view.requestReload).toHaveBeenCalledWith(12);
  });

  it('clamps a reload past the end to 0.25 s before it and offsets the buffer there', async () => {
    const env = setUp();
    env.loader.load('/v/clip.mkv', 0, false);
    await flush();
    env.loader.load('/v/clip.mkv', 100, false);
    await flush();
    FakeMediaSource.last!.open();
    await flush();
    expect(env.bridge.videoMseStreamOpen).toHaveBeenLastCalledWith('/v/clip.mkv', expect.any(Function), 19.75);
    expect(FakeMediaSource.last!.buffer.timestampOffset).toBe(19.75);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('late answers of an old load', () => {
  it('a probe answered after the next load began changes nothing of it', async () => {
    const env = setUp();
    const oldProbe = deferred<NormalizedMediaDetails>();
    env.bridge.getMediaDetails.mockImplementationOnce(() => oldProbe.promise);
    env.loader.load('/v/old.mkv', 0, false);
    await flush();
    env.loader.load('/v/new.mp4', 0, false);
    await flush();
    expect([env.loader.phase, env.video.src]).toEqual(['playing', 'media:/v/new.mp4']);
    const ratios = env.view.setAspectRatio.mock.calls.length;
    // The old file would need the live stream and has another shape.
    oldProbe.resolve({
      ...details('mkv'),
      streams: [{ index: 0, codec_type: 'video', codec_name: 'hevc', width: 90, height: 160 }],
    } as unknown as NormalizedMediaDetails);
    await flush();
    await vi.advanceTimersByTimeAsync(20000);
    expect([env.loader.phase, env.video.src]).toEqual(['playing', 'media:/v/new.mp4']);
    expect(env.view.setAspectRatio).toHaveBeenCalledTimes(ratios);
    expect(env.bridge.videoMseStreamOpen).not.toHaveBeenCalled();
    expect(env.view.setError.mock.calls.every(([text]) => text === '')).toBe(true);
  });

  it("an old stream's blocks, end and error, and its prepared copy, never reach the next stream", async () => {
    const env = await liveAttempt('/v/old.mkv');
    const oldChunk = env.bridge.videoMseStreamOpen.mock.calls[0][1];
    const [oldEnd, oldError] = env.bridge.on.mock.calls.map(([, callback]) => callback);
    env.loader.load('/v/new.mkv', 0, false);
    await flush();
    FakeMediaSource.last!.open();
    await flush();
    const next = FakeMediaSource.last!;
    const closes = env.bridge.videoMseStreamClose.mock.calls.length;
    oldChunk(new ArrayBuffer(8));
    oldEnd(null);
    oldError('ffmpeg exited with status 1');
    await flush();
    expect(next.buffer.appended).toEqual([]);
    expect(next.ended).toBe(false);
    expect(env.bridge.prepareVideoForWebPlayback).not.toHaveBeenCalled();
    expect([env.loader.phase, env.video.src]).toEqual(['streaming', 'blob:fake']);
    expect(env.view.setError.mock.calls.every(([text]) => text === '')).toBe(true);
    env.block();
    expect(next.buffer.appended).toHaveLength(1);
    // React leaves the old load before the next one begins; leaving it late is harmless too.
    env.leave();
    expect(env.bridge.videoMseStreamClose).toHaveBeenCalledTimes(closes);
    expect(env.loader.phase).toBe('streaming');
    next.buffer.done();
    env.block();
    expect(next.buffer.appended).toHaveLength(2);
  });

  it('a block that comes after the first-block timeout stays out of the failed attempt', async () => {
    const env = await liveAttempt();
    const copy = deferred<{ playPath: string; prepared: boolean; reason: string }>();
    env.bridge.prepareVideoForWebPlayback.mockImplementationOnce(() => copy.promise);
    await vi.advanceTimersByTimeAsync(8000);
    expect(env.loader.phase).toBe('preparing');
    env.block();
    expect(env.buffer.appended).toEqual([]);
    // The load's watchdog still guards the preparation.
    await vi.advanceTimersByTimeAsync(7000);
    expect([env.lastError(), env.video.src]).toEqual(['init watchdog timeout', 'media:/v/clip.mkv']);
    copy.resolve({ playPath: '/cache/copy.mp4', prepared: true, reason: 'transcoded' });
    await flush();
    expect([env.lastError(), env.video.src]).toEqual(['mse first chunk timeout', 'media:/cache/copy.mp4']);
  });

  it('a copy prepared for an old load does not replace the next file', async () => {
    const env = await liveAttempt('/v/old.mkv');
    const copy = deferred<{ playPath: string; prepared: boolean; reason: string }>();
    env.bridge.prepareVideoForWebPlayback.mockImplementationOnce(() => copy.promise);
    env.emit('video-mse-stream-end');
    await flush();
    expect(env.loader.phase).toBe('preparing');
    env.loader.load('/v/new.mp4', 0, false);
    await flush();
    copy.resolve({ playPath: '/cache/old-copy.mp4', prepared: true, reason: 'transcoded' });
    await flush();
    expect([env.loader.phase, env.video.src]).toEqual(['playing', 'media:/v/new.mp4']);
    expect(env.view.setError).toHaveBeenLastCalledWith('');
  });

  it('after the load was left, nothing of it answers', async () => {
    const env = setUp();
    const probe = deferred<NormalizedMediaDetails>();
    env.bridge.getMediaDetails.mockImplementationOnce(() => probe.promise);
    const leave = env.loader.load('/v/clip.mkv', 0, false);
    await flush();
    leave();
    probe.resolve(details('mkv'));
    await vi.advanceTimersByTimeAsync(20000);
    expect([env.loader.phase, env.video.src]).toEqual(['idle', '']);
    expect(env.view.setAspectRatio).not.toHaveBeenCalled();
    expect(env.view.setError.mock.calls.every(([text]) => text === '')).toBe(true);
    expect(env.bridge.videoMseStreamOpen).not.toHaveBeenCalled();
  });

  it('a stream that opens only after its load was disposed feeds nothing', async () => {
    const env = setUp();
    const opened = deferred<void>();
    let chunk: ((bytes: ArrayBuffer) => void) | undefined;
    env.bridge.videoMseStreamOpen.mockImplementationOnce(async (_path, onChunk) => {
      chunk = onChunk;
      return opened.promise;
    });
    env.loader.load('/v/clip.mkv', 0, true);
    await flush();
    const source = FakeMediaSource.last!;
    source.open();
    await flush();
    env.loader.dispose();
    const plays = env.video.play.mock.calls.length;
    chunk!(new ArrayBuffer(8));
    opened.resolve();
    env.emit('video-mse-stream-error', 'late');
    await vi.advanceTimersByTimeAsync(20000);
    expect(source.buffer.appended).toEqual([]);
    expect(env.video.play).toHaveBeenCalledTimes(plays);
    expect(env.loader.phase).toBe('idle');
    expect(env.view.setError.mock.calls.every(([text]) => text === '')).toBe(true);
    // Its stream listeners were removed with it.
    expect(env.bridge.on).toHaveBeenCalledTimes(2);
  });
});
