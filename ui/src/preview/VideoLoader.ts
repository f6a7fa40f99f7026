// Plays one video file in a media element: directly when the web view can, else through a
// Media Source fed by the native live stream (or by fetching a fragmented MP4), and as the
// last resort a prepared web-playable copy. One loader belongs to one element.
//
// The loader is always in exactly one state. Each load owns a scope (an abort controller),
// and each state that holds resources (a media-source attempt, a source being played) owns a
// child of it; leaving a state or a load ends its scope, which clears its timers, removes its
// listeners and drops its late answers. An answer of an old load therefore has nothing of
// the new one within reach.
// Threads: everything runs on the page's single event loop.
import type { NormalizedMediaDetails, WebPlaybackPreparation } from '../bridge/types';
import { Scope, type Timer } from './scope';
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

/** One load of one file. */
interface Load {
  readonly filePath: string;
  readonly url: string;
  readonly wantsPlay: boolean;
  /** The requested start; the probe's duration may move it back (`at` of the states). */
  readonly start: number;
  readonly scope: Scope;
  /** Falls back to the file's own address when nothing plays in time. */
  readonly watchdog: Timer;
}

/** A Media Source fed by the live stream or by a fetch; its scope is the feed's lifetime. */
interface Attempt {
  readonly load: Load;
  readonly live: boolean;
  readonly at: number;
  readonly scope: Scope;
  readonly mediaSource: MediaSource;
  readonly type: string;
  readonly duration: number;
  sourceBuffer?: SourceBuffer;
  queue: BufferSource[];
  appending: boolean;
  streamFinished: boolean;
  endSignalled: boolean;
  firstBlockSeen: boolean;
  startSeekDone: boolean;
  firstBlockTimer?: Timer;
}

type LoaderState =
  /** Nothing loads: no file, or the load was left. */
  | { readonly phase: 'idle'; readonly scope: Scope }
  /** Waiting for the media details that decide the route. */
  | { readonly phase: 'probing'; readonly load: Load }
  | { readonly phase: 'streaming'; readonly load: Load; readonly attempt: Attempt }
  /** The native side makes a web-playable copy; `fromLive` keeps seeks reloading meanwhile. */
  | { readonly phase: 'preparing'; readonly load: Load; readonly fromLive: boolean; readonly scope: Scope }
  /** The element plays an address: the file's own, or a fallback with its reason shown. */
  | { readonly phase: 'playing'; readonly load: Load; readonly fallback: boolean; readonly scope: Scope };

export type VideoLoaderPhase = LoaderState['phase'];

/** The scope that ends when the loader leaves this state. */
function stateScope(state: LoaderState): Scope | undefined {
  switch (state.phase) {
    case 'idle':
    case 'probing':
      return undefined;
    case 'streaming':
      return state.attempt.scope;
    default:
      return state.scope;
  }
}

function loadScope(state: LoaderState): Scope {
  return state.phase === 'idle' ? state.scope : state.load.scope;
}

function endedScope(): Scope {
  const scope = new Scope();
  scope.end();
  return scope;
}

export class VideoLoader {
  private state: LoaderState = { phase: 'idle', scope: endedScope() };
  /** The file of the latest load; a fallback lasts until another file is loaded. */
  private file: { path: string; fallback: boolean } | undefined;
  /** What the element should do, across the loads of one element. */
  private readonly playback = { autoPlay: false, wantsPlay: false, resumeAfterReload: false, programmaticSeek: false };
  private readonly detachElement: Unlisten;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly deps: VideoLoaderDeps,
    private readonly view: VideoLoaderView,
  ) {
    this.detachElement = this.attachElement();
  }

  get phase(): VideoLoaderPhase {
    return this.state.phase;
  }

  /** Starts a load of `filePath` (a reload at `reloadStart` when it is the current file);
   *  answers the function that leaves it. */
  load(filePath: string, reloadStart: number, autoPlay: boolean): Unlisten {
    this.leave();
    this.playback.autoPlay = autoPlay;
    const isNewFile = filePath !== this.file?.path;
    if (isNewFile) this.file = { path: filePath, fallback: false };
    const start = isNewFile ? 0 : reloadStart;
    void this.deps.bridge.videoPlayerClose().catch(() => {});
    this.emptyElement();
    this.view.setError('');
    const scope = new Scope();
    if (filePath && filePath !== 'undefined') this.probe(filePath, start, scope);
    else this.state = { phase: 'idle', scope };
    return () => {
      if (scope.ended) return;
      this.leave();
      this.emptyElement();
    };
  }

  /** Detaches from the element; the component calls it when it goes away. */
  dispose(): void {
    this.leave();
    this.emptyElement();
    this.detachElement();
  }

  private enter(next: LoaderState): void {
    const left = stateScope(this.state);
    this.state = next;
    if (left !== stateScope(next)) left?.end();
  }

  /** Ends the current load with everything it started. */
  private leave(): void {
    const scope = loadScope(this.state);
    this.state = { phase: 'idle', scope };
    scope.end();
  }

  private currentLoad(): Load | undefined {
    return this.state.phase === 'idle' ? undefined : this.state.load;
  }

  private probe(filePath: string, start: number, scope: Scope): void {
    const url = this.deps.mediaUrl(filePath);
    const wantsPlay = (start > 0 && this.playback.resumeAfterReload) || this.playback.autoPlay;
    this.playback.resumeAfterReload = false;
    this.setWantsPlay(wantsPlay);
    const watchdog = scope.timer(INIT_WATCHDOG_MS, () => this.fallBack(load, url, 'init watchdog timeout', start));
    const load: Load = { filePath, url, wantsPlay, start, scope, watchdog };
    this.enter({ phase: 'probing', load });
    const details = scope.settle(this.deps.bridge.getMediaDetails(filePath)).then(
      (found) => {
        this.view.setAspectRatio(aspectRatioOf(found));
        return found;
      },
      () => undefined,
    );
    void details.then((found) => this.route(load, found));
  }

  private route(load: Load, details: NormalizedMediaDetails | undefined): void {
    const transcode = needsWebTranscode(details, load.filePath);
    const duration = details?.duration && details.duration > 0 ? details.duration : 0;
    const at = clampStart(load.start, duration);
    const type = this.file?.fallback ? undefined : chooseMseType(this.deps.MediaSource);
    if (type && transcode) this.startMediaSource(load, true, at, type, duration);
    else if (type && isFragmentedMp4Name(load.filePath)) this.startMediaSource(load, false, at, type, duration);
    else if (transcode) this.playPreparedCopy(load, at, false, 'mse unavailable, fallback to prepare+direct');
    else this.playDirect(load, at);
  }

  // Media Source attempts.

  private startMediaSource(load: Load, live: boolean, at: number, type: string, duration: number): void {
    const scope = new Scope(load.scope);
    const mediaSource = new this.deps.MediaSource!();
    const objectUrl = URL.createObjectURL(mediaSource);
    scope.onEnd(() => URL.revokeObjectURL(objectUrl));
    const attempt: Attempt = {
      load, live, at, scope, mediaSource, type, duration,
      queue: [], appending: false, streamFinished: false, endSignalled: false, firstBlockSeen: false, startSeekDone: at <= 0,
    };
    scope.onEnd(() => {
      attempt.queue = [];
      try {
        attempt.sourceBuffer?.abort();
      } catch {
        // A source buffer of a closed media source cannot be aborted; it is dropped anyway.
      }
      attempt.sourceBuffer = undefined;
    });
    this.enter({ phase: 'streaming', load, attempt });
    this.video.src = objectUrl;
    scope.listen(mediaSource, 'sourceopen', () => this.onSourceOpen(attempt), { once: true });
  }

  /** Both timers of the load stop: the stream delivered, ended or failed on its own. */
  private stopTimers(attempt: Attempt): void {
    attempt.firstBlockTimer?.cancel();
    attempt.load.watchdog.cancel();
  }

  private failAttempt(attempt: Attempt, reason: string): void {
    if (attempt.live) this.playPreparedCopy(attempt.load, attempt.at, true, reason);
    else this.fallBack(attempt.load, attempt.load.url, reason, attempt.at);
  }

  /** Ends an attempt from one of its own failure signals, so that nothing else of it acts. */
  private abandonAttempt(attempt: Attempt, reason: string): void {
    attempt.scope.end();
    this.stopTimers(attempt);
    this.failAttempt(attempt, reason);
  }

  private onSourceOpen(attempt: Attempt): void {
    const { load, mediaSource, scope } = attempt;
    if (attempt.duration > 0) {
      try {
        mediaSource.duration = attempt.duration;
      } catch {
        // The duration is a hint for the seek bar; the stream works without it.
      }
    }
    attempt.firstBlockTimer = scope.timer(FIRST_BLOCK_MS, () => {
      if (!attempt.firstBlockSeen) this.failAttempt(attempt, 'mse first chunk timeout');
    });

    let sourceBuffer: SourceBuffer;
    try {
      sourceBuffer = mediaSource.addSourceBuffer(attempt.type);
    } catch (error) {
      attempt.firstBlockTimer.cancel();
      this.failAttempt(attempt, `source buffer init failed: ${errorText(error)}`);
      return;
    }
    attempt.sourceBuffer = sourceBuffer;
    if (attempt.at > 0) {
      try {
        sourceBuffer.timestampOffset = attempt.at;
      } catch {
        // Without the offset the blocks still play, only from 0 on the timeline.
      }
    }

    scope.listen(sourceBuffer, 'updateend', () => {
      attempt.appending = false;
      this.startSeek(attempt);
      this.pump(attempt);
    });
    scope.listen(sourceBuffer, 'error', () => this.abandonAttempt(attempt, 'source buffer error'));
    scope.listen(this.video, 'error', () => this.abandonAttempt(attempt, 'video element resource error'), { once: true });

    const accept = scope.guard((bytes: BufferSource) => {
      if (!bytes.byteLength || !attempt.sourceBuffer || mediaSource.readyState !== 'open') return;
      if (!attempt.firstBlockSeen) {
        attempt.firstBlockSeen = true;
        this.stopTimers(attempt);
        this.startSeek(attempt);
      }
      attempt.queue.push(bytes);
      this.pump(attempt);
    });
    const feed = attempt.live ? this.feedFromLiveStream(attempt, accept) : this.feedFromFetch(attempt, accept);
    scope.settle(feed).then(
      () => {
        if (load.wantsPlay) this.setWantsPlay(true);
      },
      (error: unknown) => {
        this.stopTimers(attempt);
        this.failAttempt(attempt, errorText(error));
      },
    );
  }

  private finishStream(attempt: Attempt): void {
    attempt.streamFinished = true;
    attempt.endSignalled = false;
    this.pump(attempt);
  }

  private async feedFromLiveStream(attempt: Attempt, accept: (bytes: BufferSource) => void): Promise<void> {
    const { bridge } = this.deps;
    const { scope } = attempt;
    const onEnd = scope.guard(() => {
      this.stopTimers(attempt);
      // A stream that ends before any block was refused by the native side: nothing will play.
      if (!attempt.firstBlockSeen) this.abandonAttempt(attempt, 'mse stream ended without data');
      else this.finishStream(attempt);
    });
    const onError = scope.guard((payload: unknown) => this.abandonAttempt(attempt, `mse stream error: ${String(payload)}`));
    const listening = [bridge.on(STREAM_END_EVENT, onEnd), bridge.on<unknown>(STREAM_ERROR_EVENT, onError)];
    // A listener whose registration answers after the attempt ended is removed at once.
    for (const registered of listening) void registered.then((unlisten) => scope.onEnd(() => callQuietly(unlisten)), () => {});
    await scope.settle(Promise.all(listening));
    await bridge.videoMseStreamOpen(attempt.load.filePath, accept, attempt.at);
  }

  private async feedFromFetch(attempt: Attempt, accept: (bytes: BufferSource) => void): Promise<void> {
    const { scope } = attempt;
    const response = await scope.settle(this.deps.fetch(attempt.load.url, { signal: scope.signal, cache: 'no-store' }));
    if (!response.ok || !response.body) throw new Error(`Load failed: HTTP ${response.status}`);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await scope.settle(reader.read());
      if (done) break;
      if (value?.byteLength) accept(value);
    }
    this.finishStream(attempt);
  }

  /** The seek to a reload's start, once the buffer holds something to seek in. */
  private startSeek(attempt: Attempt): void {
    if (attempt.startSeekDone || attempt.at <= 0) return;
    this.playback.programmaticSeek = true;
    this.video.currentTime = attempt.at;
    attempt.startSeekDone = true;
    if (attempt.load.wantsPlay) this.setWantsPlay(true);
  }

  /** Appends the next block while the source buffer is idle; signals the end once all went in. */
  private pump(attempt: Attempt): void {
    const { sourceBuffer, mediaSource } = attempt;
    if (attempt.scope.ended || !sourceBuffer || mediaSource.readyState !== 'open' || attempt.appending || sourceBuffer.updating) return;
    const block = attempt.queue.shift();
    if (block) {
      attempt.appending = true;
      try {
        sourceBuffer.appendBuffer(block);
      } catch (error) {
        attempt.appending = false;
        this.onAppendRefused(attempt, sourceBuffer, block, error);
      }
      return;
    }
    if (attempt.streamFinished && !attempt.endSignalled) {
      attempt.endSignalled = true;
      try {
        mediaSource.endOfStream();
      } catch {
        // Already ended or closed: nothing is left to signal.
      }
    }
  }

  private onAppendRefused(attempt: Attempt, sourceBuffer: SourceBuffer, block: BufferSource, error: unknown): void {
    const text = errorText(error);
    if (text.includes('SourceBuffer has been removed')) {
      attempt.queue = [];
      attempt.sourceBuffer = undefined;
    } else if (isQuotaFailure(error)) {
      // The block waits at the head; the pump runs again on the removal's "updateend", the next
      // block, or the element's next time update or seek.
      attempt.queue.unshift(block);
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

  private playDirect(load: Load, at: number): void {
    this.setSource(load, load.url, at, load.wantsPlay, false);
    load.watchdog.cancel();
  }

  private playPreparedCopy(load: Load, at: number, fromLive: boolean, reason: string): void {
    const scope = new Scope(load.scope);
    this.enter({ phase: 'preparing', load, fromLive, scope });
    // The copy belongs to the load, not to this state: it still replaces a watchdog fallback.
    const prepared = load.scope.settle(this.deps.bridge.prepareVideoForWebPlayback(load.filePath));
    prepared.then(
      (copy) => {
        load.watchdog.cancel();
        this.fallBack(load, this.deps.mediaUrl(copy.playPath || load.filePath), reason, at);
      },
      () => {
        load.watchdog.cancel();
        this.fallBack(load, load.url, `${reason} | prepare failed`, at);
      },
    );
  }

  /** Plays `url` instead, showing why; reloads of this file no longer try a Media Source.
   *  The watchdog keeps running until something plays. */
  private fallBack(load: Load, url: string, reason: string, at: number): void {
    const play = this.playback.resumeAfterReload || this.playback.autoPlay;
    this.playback.resumeAfterReload = false;
    if (this.file) this.file.fallback = true;
    this.view.setError(reason || 'MSE failed, fallback to direct mode');
    this.setSource(load, url, at, play, true);
  }

  /** Plays `url` from `at`; a fallback first stops and empties whatever fed the element. */
  private setSource(load: Load, url: string, at: number, play: boolean, fallback: boolean): void {
    const scope = new Scope(load.scope);
    this.enter({ phase: 'playing', load, fallback, scope });
    if (fallback) this.emptyElement();
    this.video.src = url;
    if (at > 0) {
      scope.listen(
        this.video,
        'loadedmetadata',
        () => {
          this.playback.programmaticSeek = true;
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
    this.playback.wantsPlay = on;
    if (on) void this.video.play()?.catch(() => {});
  }

  /** Stops the native stream and empties the element. */
  private emptyElement(): void {
    void this.deps.bridge.videoMseStreamClose().catch(() => {});
    this.video.removeAttribute('src');
    this.video.load();
  }

  // Element events.

  private attachElement(): Unlisten {
    const video = this.video;
    const playIfWanted = () => {
      if (this.playback.wantsPlay && !video.ended) void video.play()?.catch(() => {});
    };
    // Once playback runs, or a fallback source is ready, there is nothing left to watch for.
    const playbackRuns = () => this.currentLoad()?.watchdog.cancel();
    const pumpCurrent = () => {
      if (this.state.phase === 'streaming') this.pump(this.state.attempt);
    };
    const handlers: [string, () => void][] = [
      ['loadeddata', playIfWanted],
      ['canplay', playIfWanted],
      ['play', () => (this.playback.wantsPlay = false)],
      ['playing', playbackRuns],
      ['loadeddata', () => this.file?.fallback && playbackRuns()],
      ['seeking', () => this.onSeeking()],
      // A block held back after a full buffer is retried as the playhead moves on.
      ['timeupdate', () => {
        if (!video.paused) playbackRuns();
        pumpCurrent();
      }],
      ['seeked', pumpCurrent],
    ];
    handlers.forEach(([name, handler]) => video.addEventListener(name, handler));
    return () => handlers.forEach(([name, handler]) => video.removeEventListener(name, handler));
  }

  /** Whether the element is (or was until a failure being handled) fed by the live stream. */
  private inLiveMode(): boolean {
    const { state } = this;
    return (state.phase === 'streaming' && state.attempt.live) || (state.phase === 'preparing' && state.fromLive);
  }

  private onSeeking(): void {
    if (this.playback.programmaticSeek) {
      this.playback.programmaticSeek = false;
      return;
    }
    if (!this.inLiveMode()) return;
    const time = this.video.currentTime;
    if (!Number.isFinite(time) || time < 0 || isBuffered(rangesOf(this.video.buffered), time)) return;
    this.playback.resumeAfterReload = !this.video.paused && !this.video.ended;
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
