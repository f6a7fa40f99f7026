// Media information loads: one cached answer per file for the page's life, shared pending
// loads, and at most three probe calls outstanding at once (card batches excepted).
import { mapProbeToMediaDetails, normalizeMediaDetails } from './mediaDetails';
import type { MediaTaskCard, NormalizedMediaDetails, TableCall, ThumbnailOptions } from './types';

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // Only waiting callers care about a failure; an unawaited entry must not count as unhandled.
  promise.catch(() => {});
  return { promise, resolve, reject };
}

const mediaKey = (path: string) => `media:${path}`;
const imageKey = (path: string) => `image:${path}`;

export class MediaInfoCache {
  private readonly mediaDetailsCache = new Map<string, NormalizedMediaDetails>();
  private readonly mediaDetailsInflight = new Map<string, Promise<NormalizedMediaDetails>>();
  readonly maxMediaDetailsConcurrency = 3;
  private mediaDetailsActive = 0;
  private readonly mediaDetailsWaiters: (() => void)[] = [];

  constructor(private readonly call: TableCall) {}

  getMediaDetails(path: string): Promise<NormalizedMediaDetails> {
    const trimmed = path.trim();
    return this.cachedLoad(mediaKey(trimmed), async () => {
      const probe = await this.call('probe_media_info', { path: trimmed });
      return normalizeMediaDetails(trimmed, mapProbeToMediaDetails(probe));
    });
  }

  getImageDetails(path: string): Promise<NormalizedMediaDetails> {
    const trimmed = path.trim();
    return this.cachedLoad(imageKey(trimmed), async () => {
      const details = await this.call('get_detailed_image_info', { path: trimmed });
      return normalizeMediaDetails(trimmed, details);
    });
  }

  async getMediaDetailsBatch(paths: string[]): Promise<NormalizedMediaDetails[]> {
    const wanted = paths.map((p) => p.trim()).filter((p) => p !== '');
    if (wanted.length === 0) return [];
    const missing = [...new Set(wanted)].filter((p) => !this.mediaDetailsCache.has(mediaKey(p)));
    if (missing.length > 0) await this.loadBatch(missing);
    return Promise.all(wanted.map((p) => this.getMediaDetails(p)));
  }

  async getMediaTaskCardBatch(paths: string[], thumbnailOptions: ThumbnailOptions): Promise<MediaTaskCard[]> {
    const wanted = paths.map((p) => p.trim()).filter((p) => p !== '');
    if (wanted.length === 0) return [];
    const cards = await this.call('probe_media_card_batch', { paths: wanted, thumbnailOptions });
    return cards.map((card, n) => {
      const path = wanted[n] ?? card.probe.base.path;
      const details = normalizeMediaDetails(path, mapProbeToMediaDetails(card.probe));
      this.mediaDetailsCache.set(mediaKey(path), details);
      const thumbnailPath = card.thumbnail?.thumbnailPath || undefined;
      return thumbnailPath ? { details, thumbnailPath } : { details };
    });
  }

  private async loadBatch(missing: string[]): Promise<void> {
    const entries = missing.map((path) => ({ path, key: mediaKey(path), pending: deferred<NormalizedMediaDetails>() }));
    for (const entry of entries) this.mediaDetailsInflight.set(entry.key, entry.pending.promise);
    await this.acquire();
    try {
      const probes = await this.call('probe_media_info_batch', { paths: missing });
      entries.forEach((entry, n) => {
        const probe = probes[n];
        if (!probe) return entry.pending.reject(new Error(`no probe answered for ${entry.path}`));
        const details = normalizeMediaDetails(entry.path, mapProbeToMediaDetails(probe));
        this.mediaDetailsCache.set(entry.key, details);
        entry.pending.resolve(details);
      });
    } catch (failure) {
      for (const entry of entries) entry.pending.reject(failure);
    } finally {
      this.release();
      for (const entry of entries) this.forgetInflight(entry.key, entry.pending.promise);
    }
  }

  private cachedLoad(key: string, loader: () => Promise<NormalizedMediaDetails>): Promise<NormalizedMediaDetails> {
    const cached = this.mediaDetailsCache.get(key);
    if (cached) return Promise.resolve(cached);
    const pending = this.mediaDetailsInflight.get(key);
    if (pending) return pending;
    const load = (async () => {
      await this.acquire();
      try {
        const value = await loader();
        this.mediaDetailsCache.set(key, value);
        return value;
      } finally {
        this.release();
      }
    })();
    this.mediaDetailsInflight.set(key, load);
    const forget = () => this.forgetInflight(key, load);
    load.then(forget, forget);
    return load;
  }

  private forgetInflight(key: string, load: Promise<NormalizedMediaDetails>): void {
    if (this.mediaDetailsInflight.get(key) === load) this.mediaDetailsInflight.delete(key);
  }

  private acquire(): Promise<void> {
    if (this.mediaDetailsActive < this.maxMediaDetailsConcurrency) {
      this.mediaDetailsActive += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) =>
      this.mediaDetailsWaiters.push(() => {
        this.mediaDetailsActive += 1;
        resolve();
      }),
    );
  }

  private release(): void {
    this.mediaDetailsActive = Math.max(0, this.mediaDetailsActive - 1);
    this.mediaDetailsWaiters.shift()?.();
  }
}
