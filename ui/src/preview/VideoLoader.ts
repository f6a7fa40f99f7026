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
import { MediaSourceAttempt, type LiveStreamBridge } from './MediaSourceAttempt';
import { Scope, type Timer } from './scope';
import {
  INIT_WATCHDOG_MS,
  aspectRatioOf,
  chooseMseType,
  clampStart,
  isBuffered,
  isFragmentedMp4Name,
  needsWebTranscode,
  rangesOf,
} from './videoRules';

export { STREAM_END_EVENT, STREAM_ERROR_EVENT } from './MediaSourceAttempt';

type Unlisten = () => void;

/** What the loader needs of the command bridge. */
export interface VideoLoaderBridge extends LiveStreamBridge {
  videoPlayerClose(): Promise<void>;
  getMediaDetails(path: string): Promise<NormalizedMediaDetails>;
  videoMseStreamClose(): Promise<void>;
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

type LoaderState =
  /** Nothing loads: no file, or the load was left. */
  | { readonly phase: 'idle'; readonly scope: Scope }
  /** Waiting for the media details that decide the route. */
  | { readonly phase: 'probing'; readonly load: Load }
  | { readonly phase: 'streaming'; readonly load: Load; readonly attempt: MediaSourceAttempt }
  /** The native side makes a web-playable copy; `fromLive` keeps seeks reloading meanwhile. */
  | { readonly phase: 'preparing'; readonly load: Load; readonly fromLive: boolean }
  /** The element plays an address: the file's own, or a fallback with its reason shown. */
  | { readonly phase: 'playing'; readonly load: Load; readonly fallback: boolean; readonly scope: Scope };

export type VideoLoaderPhase = LoaderState['phase'];

/** The scope that ends when the loader leaves this state. */
function stateScope(state: LoaderState): Scope | undefined {
  switch (state.phase) {
    case 'streaming':
      return state.attempt.scope;
    case 'playing':
      return state.scope;
    default:
      return undefined;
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
    const plan = { filePath: load.filePath, url: load.url, live, at, type, duration, wantsPlay: load.wantsPlay };
    const attempt = new MediaSourceAttempt(load.scope, plan, {
      video: this.video,
      bridge: this.deps.bridge,
      fetch: this.deps.fetch,
      MediaSource: this.deps.MediaSource!,
      stopWatchdog: () => load.watchdog.cancel(),
      seekTo: (seconds) => {
        this.playback.programmaticSeek = true;
        this.video.currentTime = seconds;
      },
      play: () => this.setWantsPlay(true),
      showError: (text) => this.view.setError(text),
      failed: (reason) => {
        if (live) this.playPreparedCopy(load, at, true, reason);
        else this.fallBack(load, load.url, reason, at);
      },
    });
    this.enter({ phase: 'streaming', load, attempt });
  }

  // Direct sources.

  private playDirect(load: Load, at: number): void {
    this.setSource(load, load.url, at, load.wantsPlay, false);
    load.watchdog.cancel();
  }

  private playPreparedCopy(load: Load, at: number, fromLive: boolean, reason: string): void {
    this.enter({ phase: 'preparing', load, fromLive });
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
      if (this.state.phase === 'streaming') this.state.attempt.pump();
    };
    const handlers: [string, () => void][] = [
      ['loadeddata', playIfWanted],
      ['canplay', playIfWanted],
      ['play', () => (this.playback.wantsPlay = false)],
      ['playing', playbackRuns],
      ['loadeddata', () => this.file?.fallback && playbackRuns()],
      ['seeking', () => this.onSeeking()],
      // A block held back after a full buffer is retried as the playhead moves on.
      [
        'timeupdate',
        () => {
          if (!video.paused) playbackRuns();
          pumpCurrent();
        },
      ],
      ['seeked', pumpCurrent],
    ];
    handlers.forEach(([name, handler]) => video.addEventListener(name, handler));
    return () => handlers.forEach(([name, handler]) => video.removeEventListener(name, handler));
  }

  /** Whether the element is (or was until a failure being handled) fed by the live stream. */
  private inLiveMode(): boolean {
    const { state } = this;
    return (state.phase === 'streaming' && state.attempt.plan.live) || (state.phase === 'preparing' && state.fromLive);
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
