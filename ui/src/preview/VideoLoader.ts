// Plays one video file in a media element: directly when the web view can, else through a
// Media Source fed by the native live stream (or by fetching a fragmented MP4), and as the
// last resort a prepared web-playable copy. One loader belongs to one element; each load
// replaces the previous one, and late answers of an old load are dropped by three guards:
// the load generation, the attempt token and the feed's abort signal.
// Threads: everything runs on the page's single event loop.
import type { NormalizedMediaDetails, WebPlaybackPreparation } from '../bridge/types';
import {
  FIRST_BLOCK_MS,
  INIT_WATCHDOG_MS,
  aspectRatioOf,
  chooseMseType,
  clampStart,
  errorText,
  isBuffered,
  isFragmentedMp4Name,
  isQuotaFailure,
  needsWebTranscode,
  rangeToRelieve,
  rangesOf,
} from './videoRules';

type Unlisten = () => void;

/** What the loader needs of the command bridge. */
export interface VideoLoaderBridge {
  videoPlayerClose(): Promise<void>;
  getMediaDetails(path: string): Promise<NormalizedMediaDetails>;
  videoMseStreamOpen(path: string, onChunk: (bytes: ArrayBuffer) => void, startSeconds?: number): Promise<void>;
  videoMseStreamClose(): Promise<void>;
  on<T = unknown>(name: string, callback: (payload: T) => void): Promise<Unlisten>;
  prepareVideoForWebPlayback(path: string): Promise<WebPlaybackPreparation>;
}

export interface VideoLoaderDeps {
  bridge: VideoLoaderBridge;
  /** The address a media element loads the file from. */
  mediaUrl(path: string): string;
  fetch: typeof fetch;
  /** The web view's media-source facility; absent where there is none. */
  MediaSource?: typeof MediaSource;
}

/** What the loader reports to the component around it. */
export interface VideoLoaderView {
  setError(text: string): void;
  setAspectRatio(ratio: number): void;
  /** Asks for a reload of the same file at `start` (a seek outside what the stream delivered). */
  requestReload(start: number): void;
}

export const STREAM_END_EVENT = 'video-mse-stream-end';
export const STREAM_ERROR_EVENT = 'video-mse-stream-error';

interface Load {
  filePath: string;
  url: string;
  wantsPlay: boolean;
  at: number;
  /** True once the load was left or a newer one began. */
  stale(): boolean;
}

interface Attempt {
  load: Load;
  live: boolean;
  token: number;
  mediaSource: MediaSource;
  type: string;
  duration: number;
}

export class VideoLoader {
  private generation = 0;
  private attemptToken = 0;
  private currentPath: string | undefined;
  private fallbackMode = false;
  private liveMode = false;
  private programmaticSeek = false;
  private resumeAfterReload = false;
  private wantsPlay = false;
  private autoPlay = false;
  private mediaSource: MediaSource | undefined;
  private sourceBuffer: SourceBuffer | undefined;
  private objectUrl: string | undefined;
  private feed: AbortController | undefined;
  private queue: BufferSource[] = [];
  private appending = false;
  private streamFinished = false;
  private endSignalled = false;
  private unlisteners: Unlisten[] = [];
  private watchdog: ReturnType<typeof setTimeout> | undefined;
  private firstBlockTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly detachElement: Unlisten;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly deps: VideoLoaderDeps,
    private readonly view: VideoLoaderView,
  ) {
    this.detachElement = this.attachElement();
  }

  /** Starts a load of `filePath` (a reload at `reloadStart` when it is the current file). */
  load(filePath: string, reloadStart: number, autoPlay: boolean): Unlisten {
    const generation = ++this.generation;
    let left = false;
    const stale = () => left || generation !== this.generation;
    this.autoPlay = autoPlay;
    const isNewFile = filePath !== this.currentPath;
    const start = isNewFile ? 0 : reloadStart;
    if (isNewFile) {
      this.currentPath = filePath;
      this.fallbackMode = false;
    }
    this.clearTimers();
    void this.deps.bridge.videoPlayerClose().catch(() => {});
    this.teardown();
    this.liveMode = false;
    this.view.setError('');
    if (filePath && filePath !== 'undefined') void this.decide(filePath, start, stale);
    return () => {
      left = true;
      this.clearTimers();
      this.teardown();
    };
  }

  /** Detaches from the element; the component calls it when it goes away. */
  dispose(): void {
    this.generation++;
    this.clearTimers();
    this.teardown();
    this.detachElement();
  }

  private async decide(filePath: string, start: number, stale: () => boolean): Promise<void> {
    const url = this.deps.mediaUrl(filePath);
    const wantsPlay = (start > 0 && this.resumeAfterReload) || this.autoPlay;
    this.resumeAfterReload = false;
    this.setWantsPlay(wantsPlay);
    const early: Load = { filePath, url, wantsPlay, at: start, stale };
    this.watchdog = setTimeout(() => {
      if (!stale()) this.fallBack(early, url, 'init watchdog timeout', start);
    }, INIT_WATCHDOG_MS);

    let details: NormalizedMediaDetails | undefined;
    try {
      details = await this.deps.bridge.getMediaDetails(filePath);
      if (!stale()) this.view.setAspectRatio(aspectRatioOf(details));
    } catch {
      details = undefined;
    }
    if (stale()) return;

    const transcode = needsWebTranscode(details, filePath);
    const duration = details?.duration && details.duration > 0 ? details.duration : 0;
    const load: Load = { ...early, at: clampStart(start, duration) };
    const type = this.fallbackMode ? undefined : chooseMseType(this.deps.MediaSource);
    if (type && transcode) {
      this.liveMode = true;
      this.startMediaSource(load, true, type, duration);
    } else if (type && isFragmentedMp4Name(filePath)) {
      this.startMediaSource(load, false, type, duration);
    } else if (transcode) {
      void this.playPreparedCopy(load, 'mse unavailable, fallback to prepare+direct');
    } else {
      this.playDirect(load, url, load.at);
    }
  }

  // Media Source attempts.

  private startMediaSource(load: Load, live: boolean, type: string, duration: number): void {
    const token = ++this.attemptToken;
    this.streamFinished = false;
    const mediaSource = new this.deps.MediaSource!();
    this.mediaSource = mediaSource;
    this.objectUrl = URL.createObjectURL(mediaSource);
    this.video.src = this.objectUrl;
    const attempt: Attempt = { load, live, token, mediaSource, type, duration };
    mediaSource.addEventListener('sourceopen', () => this.onSourceOpen(attempt), { once: true });
  }

  private isCurrent(attempt: Attempt): boolean {
    return !attempt.load.stale() && this.attemptToken === attempt.token;
  }

  private failAttempt(attempt: Attempt, reason: string): void {
    if (attempt.live) void this.playPreparedCopy(attempt.load, reason);
    else this.fallBack(attempt.load, attempt.load.url, reason, attempt.load.at);
  }

  /** Ends an attempt from one of its own failure signals, so that nothing else of it acts. */
  private abandonAttempt(attempt: Attempt, reason: string): void {
    this.attemptToken++;
    this.feed?.abort();
    this.queue = [];
    this.sourceBuffer = undefined;
    this.clearTimers();
    this.failAttempt(attempt, reason);
  }

  private onSourceOpen(attempt: Attempt): void {
    const { load, mediaSource } = attempt;
    if (this.mediaSource !== mediaSource || !this.isCurrent(attempt)) return;
    if (attempt.duration > 0) {
      try {
        mediaSource.duration = attempt.duration;
      } catch {
        // The duration is a hint for the seek bar; the stream works without it.
      }
    }
    let firstBlockSeen = false;
    let startSeekDone = load.at <= 0;
    this.firstBlockTimer = setTimeout(() => {
      if (!firstBlockSeen && this.isCurrent(attempt)) this.failAttempt(attempt, 'mse first chunk timeout');
    }, FIRST_BLOCK_MS);

    let sourceBuffer: SourceBuffer;
    try {
      sourceBuffer = mediaSource.addSourceBuffer(attempt.type);
    } catch (error) {
      clearTimeout(this.firstBlockTimer);
      this.failAttempt(attempt, `source buffer init failed: ${errorText(error)}`);
      return;
    }
    this.sourceBuffer = sourceBuffer;
    if (load.at > 0) {
      try {
        sourceBuffer.timestampOffset = load.at;
      } catch {
        // Without the offset the blocks still play, only from 0 on the timeline.
      }
    }

    const startSeek = () => {
      if (startSeekDone || load.at <= 0) return;
      this.programmaticSeek = true;
      this.video.currentTime = load.at;
      startSeekDone = true;
      if (load.wantsPlay) this.setWantsPlay(true);
    };
    sourceBuffer.addEventListener('updateend', () => {
      this.appending = false;
      startSeek();
      this.pump();
    });
    const onFailure = (reason: string) => () => {
      if (this.attemptToken === attempt.token) this.abandonAttempt(attempt, reason);
    };
    sourceBuffer.addEventListener('error', onFailure('source buffer error'));
    this.video.addEventListener('error', onFailure('video element resource error'), { once: true });

    const feed = new AbortController();
    this.feed = feed;
    const accept = (bytes: BufferSource) => {
      if (!this.isCurrent(attempt) || feed.signal.aborted) return;
      if (!bytes.byteLength || !this.sourceBuffer || !this.mediaSource || mediaSource.readyState !== 'open') return;
      if (!firstBlockSeen) {
        firstBlockSeen = true;
        this.clearTimers();
        startSeek();
      }
      this.queue.push(bytes);
      this.pump();
    };
    const finish = () => {
      this.streamFinished = true;
      this.endSignalled = false;
      this.pump();
    };
    const run = attempt.live
      ? this.feedFromLiveStream(attempt, accept, () => {
          if (!this.isCurrent(attempt)) return;
          this.clearTimers();
          // A stream that ends before any block was refused by the native side: nothing will play.
          if (!firstBlockSeen) this.abandonAttempt(attempt, 'mse stream ended without data');
          else finish();
        })
      : this.feedFromFetch(attempt, feed.signal, accept, finish);
    run.then(
      () => {
        if (this.isCurrent(attempt) && load.wantsPlay) this.setWantsPlay(true);
      },
      (error: unknown) => {
        if (feed.signal.aborted) return;
        this.clearTimers();
        this.failAttempt(attempt, errorText(error));
      },
    );
  }

  private async feedFromLiveStream(attempt: Attempt, accept: (bytes: BufferSource) => void, onEnd: () => void) {
    const { bridge } = this.deps;
    const listeners = await Promise.all([
      bridge.on(STREAM_END_EVENT, onEnd),
      bridge.on<unknown>(STREAM_ERROR_EVENT, (payload) => {
        if (this.isCurrent(attempt)) this.abandonAttempt(attempt, `mse stream error: ${String(payload)}`);
      }),
    ]);
    if (!this.isCurrent(attempt)) {
      listeners.forEach(callQuietly);
      return;
    }
    this.unlisteners.push(...listeners);
    await bridge.videoMseStreamOpen(attempt.load.filePath, accept, attempt.load.at);
  }

  private async feedFromFetch(
    attempt: Attempt,
    signal: AbortSignal,
    accept: (bytes: BufferSource) => void,
    finish: () => void,
  ) {
    const response = await this.deps.fetch(attempt.load.url, { signal, cache: 'no-store' });
    if (!response.ok || !response.body) throw new Error(`Load failed: HTTP ${response.status}`);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value?.byteLength) accept(value);
    }
    if (this.isCurrent(attempt) && !signal.aborted) finish();
  }

  /** Appends the next block while the source buffer is idle; signals the end once all went in. */
  private pump(): void {
    const { sourceBuffer, mediaSource } = this;
    if (!sourceBuffer || !mediaSource || mediaSource.readyState !== 'open' || this.appending || sourceBuffer.updating) return;
    const block = this.queue.shift();
    if (block) {
      this.appending = true;
      try {
        sourceBuffer.appendBuffer(block);
      } catch (error) {
        this.appending = false;
        this.onAppendRefused(sourceBuffer, block, error);
      }
      return;
    }
    if (this.streamFinished && !this.endSignalled) {
      this.endSignalled = true;
      try {
        mediaSource.endOfStream();
      } catch {
        // Already ended or closed: nothing is left to signal.
      }
    }
  }

  private onAppendRefused(sourceBuffer: SourceBuffer, block: BufferSource, error: unknown): void {
    const text = errorText(error);
    if (text.includes('SourceBuffer has been removed')) {
      this.queue = [];
      this.sourceBuffer = undefined;
    } else if (isQuotaFailure(error)) {
      // The block waits at the head; the pump runs again on the removal's "updateend", the next
      // block, or the element's next time update or seek.
      this.queue.unshift(block);
      const span = rangeToRelieve(rangesOf(sourceBuffer.buffered), this.video.currentTime);
      if (span) {
        try {
          sourceBuffer.remove(span[0], span[1]);
        } catch {
          // Nothing could be freed now; a later time update retries.
        }
      }
    } else {
      this.view.setError(text);
    }
  }

  // Direct sources.

  private playDirect(load: Load, url: string, at: number): void {
    this.setSource(load, url, at, load.wantsPlay);
    clearTimeout(this.watchdog);
  }

  private async playPreparedCopy(load: Load, reason: string): Promise<void> {
    let target: string;
    let why = reason;
    try {
      const prepared = await this.deps.bridge.prepareVideoForWebPlayback(load.filePath);
      target = this.deps.mediaUrl(prepared.playPath || load.filePath);
    } catch {
      target = load.url;
      why = `${reason} | prepare failed`;
    }
    if (load.stale()) return;
    clearTimeout(this.watchdog);
    this.fallBack(load, target, why, load.at);
  }

  private fallBack(load: Load, url: string, reason: string, at: number): void {
    const play = this.resumeAfterReload || this.autoPlay;
    this.resumeAfterReload = false;
    this.fallbackMode = true;
    this.liveMode = false;
    this.queue = [];
    this.view.setError(reason || 'MSE failed, fallback to direct mode');
    this.teardown();
    this.setSource(load, url, at, play);
  }

  private setSource(load: Load, url: string, at: number, play: boolean): void {
    this.video.src = url;
    if (at > 0) {
      this.video.addEventListener(
        'loadedmetadata',
        () => {
          if (load.stale()) return;
          this.programmaticSeek = true;
          try {
            this.video.currentTime = at;
          } catch {
            // The element refused the position; it plays from the start.
          }
          this.setWantsPlay(play);
        },
        { once: true },
      );
    }
    this.video.load();
    if (at <= 0) this.setWantsPlay(play);
  }

  private setWantsPlay(on: boolean): void {
    this.wantsPlay = on;
    if (on) void this.video.play()?.catch(() => {});
  }

  /** Stops whatever feeds the element and empties it. */
  private teardown(): void {
    this.attemptToken++;
    this.feed?.abort();
    this.feed = undefined;
    this.queue = [];
    this.appending = false;
    this.streamFinished = false;
    this.endSignalled = false;
    void this.deps.bridge.videoMseStreamClose().catch(() => {});
    this.unlisteners.forEach(callQuietly);
    this.unlisteners = [];
    try {
      this.sourceBuffer?.abort();
    } catch {
      // A source buffer of a closed media source cannot be aborted; it is dropped anyway.
    }
    this.sourceBuffer = undefined;
    this.mediaSource = undefined;
    this.video.removeAttribute('src');
    this.video.load();
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = undefined;
  }

  private clearTimers(): void {
    clearTimeout(this.watchdog);
    clearTimeout(this.firstBlockTimer);
    this.watchdog = undefined;
    this.firstBlockTimer = undefined;
  }

  // Element events.

  private attachElement(): Unlisten {
    const video = this.video;
    const playIfWanted = () => {
      if (this.wantsPlay && !video.ended) void video.play()?.catch(() => {});
    };
    // Once playback runs, or a fallback source is ready, there is nothing left to watch for.
    const playbackRuns = () => clearTimeout(this.watchdog);
    const handlers: [string, () => void][] = [
      ['loadeddata', playIfWanted],
      ['canplay', playIfWanted],
      ['play', () => (this.wantsPlay = false)],
      ['playing', playbackRuns],
      ['loadeddata', () => this.fallbackMode && playbackRuns()],
      ['seeking', () => this.onSeeking()],
      // A block held back after a full buffer is retried as the playhead moves on.
      ['timeupdate', () => {
        if (!video.paused) playbackRuns();
        this.pump();
      }],
      ['seeked', () => this.pump()],
    ];
    handlers.forEach(([name, handler]) => video.addEventListener(name, handler));
    return () => handlers.forEach(([name, handler]) => video.removeEventListener(name, handler));
  }

  private onSeeking(): void {
    if (this.programmaticSeek) {
      this.programmaticSeek = false;
      return;
    }
    if (!this.liveMode) return;
    const time = this.video.currentTime;
    if (!Number.isFinite(time) || time < 0 || isBuffered(rangesOf(this.video.buffered), time)) return;
    this.resumeAfterReload = !this.video.paused && !this.video.ended;
    this.view.requestReload(time);
  }
}

function callQuietly(fn: Unlisten): void {
  try {
    fn();
  } catch {
    // A listener that is already gone needs no removal.
  }
}
