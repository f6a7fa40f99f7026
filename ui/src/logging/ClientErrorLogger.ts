// Catches what nobody else catches in the page (script errors, failed loads of page
// resources, unhandled rejections), keeps the last fifty and reports each one at once.
import type { ClientLogInput } from '../bridge/types';
import { redactSecrets } from './redact';

export type CapturedType = 'js' | 'resource' | 'promise';

export interface CapturedEntry {
  type: CapturedType;
  message: string;
  stack?: string;
  url: string;
  timestamp: number;
  meta?: { target: string };
}

export type ReportClientLog = (log: ClientLogInput) => Promise<unknown>;

// A user's or a page's own abort of a thumbnail request is not an error.
const IGNORED_REJECTIONS = [
  'Event "media_thumbnail" aborted',
  'generateMediaThumbnail failed: Event "media_thumbnail" aborted',
  'AbortError: signal is aborted without reason',
];

function reasonText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// Kept and reported without the media server's token.
function cleaned(entry: CapturedEntry): CapturedEntry {
  return {
    ...entry,
    message: redactSecrets(entry.message),
    url: redactSecrets(entry.url),
    ...(entry.stack === undefined ? {} : { stack: redactSecrets(entry.stack) }),
    ...(entry.meta === undefined ? {} : { meta: { target: redactSecrets(entry.meta.target) } }),
  };
}

export class ClientErrorLogger {
  private static instance: ClientErrorLogger | undefined;
  readonly maxLogs = 50;
  private readonly logs: CapturedEntry[] = [];

  /** The page's logger; the first call starts listening on `target`. */
  static getInstance(report?: ReportClientLog, target: Window = window): ClientErrorLogger {
    if (!ClientErrorLogger.instance) {
      ClientErrorLogger.instance = new ClientErrorLogger(report ?? (() => Promise.resolve()));
      ClientErrorLogger.instance.listen(target);
    }
    return ClientErrorLogger.instance;
  }

  constructor(private readonly report: ReportClientLog) {}

  listen(target: Window): void {
    target.addEventListener('error', (event) => this.onError(event as ErrorEvent, target), true);
    target.addEventListener('unhandledrejection', (event) => this.onRejection(event, target));
  }

  static shouldIgnorePromiseRejection(reason: unknown): boolean {
    const text = reasonText(reason);
    return IGNORED_REJECTIONS.some((ignored) => text.includes(ignored));
  }

  log(captured: CapturedEntry): void {
    const entry = cleaned(captured);
    this.logs.push(entry);
    if (this.logs.length > this.maxLogs) this.logs.shift();
    const record: ClientLogInput = {
      level: 'error',
      category: entry.type,
      message: entry.message,
      stack: entry.stack,
      url: entry.url,
      meta: entry.meta,
      timestamp: entry.timestamp,
    };
    // A failed report must not become another caught error.
    try {
      this.report(record).catch(() => {});
    } catch {
      // dropped on purpose
    }
  }

  getLogs(): CapturedEntry[] {
    return [...this.logs];
  }

  private onError(event: ErrorEvent, page: Window): void {
    const element = event.target;
    const url = page.location.href;
    if (element && element !== page && element instanceof Element) {
      this.log({
        type: 'resource',
        message: `Resource load failed: ${element.tagName}`,
        url,
        timestamp: Date.now(),
        meta: { target: element.outerHTML },
      });
      return;
    }
    const stack = event.error instanceof Error ? event.error.stack : undefined;
    this.log({ type: 'js', message: event.message, stack, url, timestamp: Date.now() });
  }

  private onRejection(event: PromiseRejectionEvent, page: Window): void {
    const reason: unknown = event.reason;
    if (ClientErrorLogger.shouldIgnorePromiseRejection(reason)) {
      event.preventDefault();
      return;
    }
    const stack = reason instanceof Error ? reason.stack : undefined;
    this.log({ type: 'promise', message: reasonText(reason), stack, url: page.location.href, timestamp: Date.now() });
  }
}
