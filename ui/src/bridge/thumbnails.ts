// A thumbnail is asked for with a command and answered by a "media_thumbnail" event carrying
// the request's id; the waiter is set up before the command goes out so no answer is missed.
import { formatUnknownError } from './errors';
import type { EventHub } from './eventHub';
import type { TableCall, ThumbnailAnswer, ThumbnailOptions, ThumbnailResult } from './types';

export const THUMBNAIL_EVENT = 'media_thumbnail';
export const DEFAULT_THUMBNAIL_WAIT_MS = 15000;

export interface ThumbnailRequestOptions {
  timeoutMs?: number;
  signal?: AbortSignal;
}

/** A thumbnail request that failed on the way (no answer, or a native failure). */
export class ThumbnailRequestError extends Error {
  override name = 'BridgeEventWaitError';
  event = THUMBNAIL_EVENT;
  reason?: unknown;
  details?: Record<string, unknown>;
}

function newRequestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function waitFailure(failure: unknown, detail: Record<string, unknown>): ThumbnailRequestError {
  const error = new ThumbnailRequestError(
    `generateMediaThumbnail failed: ${formatUnknownError(failure)} | detail=${JSON.stringify(detail)}`,
  );
  const cause = failure as { name?: string; details?: Record<string, unknown>; stack?: string } | undefined;
  error.name = cause?.name || 'BridgeEventWaitError';
  error.reason = failure;
  error.details = { ...(cause?.details ?? {}), ...detail };
  if (cause?.stack) error.stack = cause.stack;
  return error;
}

export async function requestThumbnail(
  hub: EventHub,
  invoke: TableCall,
  path: string,
  options: ThumbnailOptions,
  request: ThumbnailRequestOptions = {},
): Promise<ThumbnailResult | null> {
  const requestId = newRequestId();
  const { signal } = request;
  const waiter = hub.createEventWaiter<ThumbnailAnswer>(THUMBNAIL_EVENT, {
    timeoutMs: request.timeoutMs ?? DEFAULT_THUMBNAIL_WAIT_MS,
    filter: (answer) => answer?.requestId === requestId,
    signal,
  });
  // The waiter may fail while the command is still on its way; that failure is read below.
  waiter.promise.catch(() => {});
  try {
    await invoke('generate_media_thumbnail', { requestId, path, options });
  } catch (failure) {
    waiter.cancel();
    throw failure;
  }
  let answer: ThumbnailAnswer;
  try {
    answer = await waiter.promise;
  } catch (failure) {
    const aborted = signal?.aborted ?? false;
    const detail: Record<string, unknown> = { requestId, path, options };
    if (request.timeoutMs !== undefined) detail.timeoutMs = request.timeoutMs;
    detail.aborted = aborted;
    if (aborted) detail.abortReason = formatUnknownError(signal?.reason);
    throw waitFailure(failure, detail);
  }
  if (answer.error) {
    throw new Error(
      `generateMediaThumbnail backend error: ${answer.error} | detail=${JSON.stringify({ requestId, path, options })}`,
    );
  }
  return answer.result ?? null;
}
