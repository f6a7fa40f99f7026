// One Media Source attempt of a video load: a media source on the element, fed block by block
// from the native live stream or from a fetched fragmented MP4, appended one at a time while
// the source buffer is idle. Everything it registers lives in its scope; the loader ends the
// scope when it leaves the attempt, and from then on no timer, listener, block or answer of
// the attempt acts.
import { Scope, type Timer } from './scope';
import { FIRST_BLOCK_MS, errorText, isQuotaFailure, rangeToRelieve, rangesOf } from './videoRules';

export const STREAM_END_EVENT = 'video-mse-stream-end';
export const STREAM_ERROR_EVENT = 'video-mse-stream-error';

/** What the attempt needs of the command bridge: the native live stream and its events. */
export interface LiveStreamBridge {
  videoMseStreamOpen(path: string, onChunk: (bytes: ArrayBuffer) => void, startSeconds?: number): Promise<void>;
  on<T = unknown>(name: string, callback: (payload: T) => void): Promise<() => void>;
}

/** What the attempt feeds and from where. */
export interface AttemptPlan {
  filePath: string;
  url: string;
  /** Fed by the native live stream; else by fetching `url`. */
  live: boolean;
  /** Where the timeline starts (a reload's start). */
  at: number;
  type: string;
  duration: number;
  wantsPlay: boolean;
}

/** What the attempt needs of the loader around it. */
export interface AttemptHost {
  readonly video: HTMLVideoElement;
  readonly bridge: LiveStreamBridge;
  readonly fetch: typeof fetch;
  readonly MediaSource: typeof MediaSource;
  /** The stream delivered, ended or failed by itself: the load need not watch any longer. */
  stopWatchdog(): void;
  /** A seek the loader makes itself, not the user. */
  seekTo(seconds: number): void;
  play(): void;
  showError(text: string): void;
  /** The attempt cannot play; the loader leaves it for another source. */
  failed(reason: string): void;
}

export class MediaSourceAttempt {
  readonly scope: Scope;
  private readonly mediaSource: MediaSource;
  private sourceBuffer: SourceBuffer | undefined;
  private queue: BufferSource[] = [];
  private appending = false;
  private streamFinished = false;
  private endSignalled = false;
  private firstBlockSeen = false;
  private startSeekDone: boolean;
  private firstBlockTimer: Timer | undefined;

  /** Puts a new media source on the element; the feed starts when it opens. */
  constructor(
    parent: Scope,
    readonly plan: AttemptPlan,
    private readonly host: AttemptHost,
  ) {
    const scope = new Scope(parent);
    this.scope = scope;
    this.startSeekDone = plan.at <= 0;
    this.mediaSource = new host.MediaSource();
    const objectUrl = URL.createObjectURL(this.mediaSource);
    scope.onEnd(() => {
      this.queue = [];
      try {
        this.sourceBuffer?.abort();
      } catch {
        // A source buffer of a closed media source cannot be aborted; it is dropped anyway.
      }
      this.sourceBuffer = undefined;
      URL.revokeObjectURL(objectUrl);
    });
    host.video.src = objectUrl;
    scope.listen(this.mediaSource, 'sourceopen', () => this.onSourceOpen(), { once: true });
  }

  /** Appends the next block while the source buffer is idle; signals the end once all went in. */
  pump(): void {
    const { sourceBuffer, mediaSource } = this;
    if (
      this.scope.ended ||
      !sourceBuffer ||
      mediaSource.readyState !== 'open' ||
      this.appending ||
      sourceBuffer.updating
    )
      return;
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

  private stopTimers(): void {
    this.firstBlockTimer?.cancel();
    this.host.stopWatchdog();
  }

  /** Ends the attempt from one of its own failure signals, so that nothing else of it acts. */
  private abandon(reason: string): void {
    this.scope.end();
    this.stopTimers();
    this.host.failed(reason);
  }

  private onSourceOpen(): void {
    const { plan, mediaSource, scope } = this;
    if (plan.duration > 0) {
      try {
        mediaSource.duration = plan.duration;
      } catch {
        // The duration is a hint for the seek bar; the stream works without it.
      }
    }
    this.firstBlockTimer = scope.timer(FIRST_BLOCK_MS, () => {
      if (!this.firstBlockSeen) this.host.failed('mse first chunk timeout');
    });

    let sourceBuffer: SourceBuffer;
    try {
      sourceBuffer = mediaSource.addSourceBuffer(plan.type);
    } catch (error) {
      this.firstBlockTimer.cancel();
      this.host.failed(`source buffer init failed: ${errorText(error)}`);
      return;
    }
    this.sourceBuffer = sourceBuffer;
    if (plan.at > 0) {
      try {
        sourceBuffer.timestampOffset = plan.at;
      } catch {
        // Without the offset the blocks still play, only from 0 on the timeline.
      }
    }

    scope.listen(sourceBuffer, 'updateend', () => {
      this.appending = false;
      this.startSeek();
      this.pump();
    });
    scope.listen(sourceBuffer, 'error', () => this.abandon('source buffer error'));
    scope.listen(this.host.video, 'error', () => this.abandon('video element resource error'), { once: true });

    const accept = scope.guard((bytes: BufferSource) => this.accept(bytes));
    const feed = plan.live ? this.feedFromLiveStream(accept) : this.feedFromFetch(accept);
    scope.settle(feed).then(
      () => {
        if (plan.wantsPlay) this.host.play();
      },
      (error: unknown) => {
        this.stopTimers();
        this.host.failed(errorText(error));
      },
    );
  }

  private accept(bytes: BufferSource): void {
    if (!bytes.byteLength || !this.sourceBuffer || this.mediaSource.readyState !== 'open') return;
    if (!this.firstBlockSeen) {
      this.firstBlockSeen = true;
      this.stopTimers();
      this.startSeek();
    }
    this.queue.push(bytes);
    this.pump();
  }

  /** The seek to a reload's start, once the buffer holds something to seek in. */
  private startSeek(): void {
    if (this.startSeekDone || this.plan.at <= 0) return;
    this.host.seekTo(this.plan.at);
    this.startSeekDone = true;
    if (this.plan.wantsPlay) this.host.play();
  }

  private finishStream(): void {
    this.streamFinished = true;
    this.endSignalled = false;
    this.pump();
  }

  private async feedFromLiveStream(accept: (bytes: BufferSource) => void): Promise<void> {
    const { bridge } = this.host;
    const { scope } = this;
    const onEnd = scope.guard(() => {
      this.stopTimers();
      // A stream that ends before any block was refused by the native side: nothing will play.
      if (!this.firstBlockSeen) this.abandon('mse stream ended without data');
      else this.finishStream();
    });
    const onError = scope.guard((payload: unknown) => this.abandon(`mse stream error: ${String(payload)}`));
    const listening = [bridge.on(STREAM_END_EVENT, onEnd), bridge.on<unknown>(STREAM_ERROR_EVENT, onError)];
    // A listener whose registration answers after the attempt ended is removed at once.
    for (const registered of listening)
      void registered.then(
        (unlisten) => scope.onEnd(() => callQuietly(unlisten)),
        () => {},
      );
    await scope.settle(Promise.all(listening));
    await bridge.videoMseStreamOpen(this.plan.filePath, accept, this.plan.at);
  }

  private async feedFromFetch(accept: (bytes: BufferSource) => void): Promise<void> {
    const { scope } = this;
    const response = await scope.settle(this.host.fetch(this.plan.url, { signal: scope.signal, cache: 'no-store' }));
    if (!response.ok || !response.body) throw new Error(`Load failed: HTTP ${response.status}`);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await scope.settle(reader.read());
      if (done) break;
      if (value?.byteLength) accept(value);
    }
    this.finishStream();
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
      const span = rangeToRelieve(rangesOf(sourceBuffer.buffered), this.host.video.currentTime);
      if (span) {
        try {
          sourceBuffer.remove(span[0], span[1]);
        } catch {
          // Nothing could be freed now; a later time update retries.
        }
      }
    } else {
      this.host.showError(text);
    }
  }
}

function callQuietly(fn: () => void): void {
  try {
    fn();
  } catch {
    // A listener that is already gone needs no removal.
  }
}
