// The providers of the usage events. Nothing remote is loaded: the web provider posts its
// events itself, and only when the build names an analytics address.
import type { AnalyticsContext, AnalyticsProps, AnalyticsProvider } from './AnalyticsManager';

export type PostEvent = (url: string, body: string) => Promise<unknown>;

const postWithFetch: PostEvent = (url, body) =>
  fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body, keepalive: true });

/** Sends each event as one JSON POST to `endpoint`; with no endpoint it stays silent. */
export class WebAnalyticsProvider implements AnalyticsProvider {
  private ready = false;
  private standing: AnalyticsProps = {};
  private userProperties: AnalyticsProps = {};

  constructor(
    private readonly endpoint: string,
    private readonly measurementId: string,
    private readonly post: PostEvent = postWithFetch,
  ) {}

  init(): void {
    this.ready = this.endpoint !== '';
  }

  setContext(context?: AnalyticsProps): void {
    if (!this.ready || !context) return;
    this.standing = { ...this.standing, ...context };
    for (const [key, value] of Object.entries(context)) {
      if (value !== undefined && value !== null) this.userProperties[key] = value;
    }
  }

  track(event: string, properties: AnalyticsProps): void {
    if (!this.ready) return;
    const body = JSON.stringify({
      measurement_id: this.measurementId,
      event,
      params: { ...this.standing, ...properties },
      user_properties: this.userProperties,
    });
    this.post(this.endpoint, body).catch(() => {});
  }

  identify(userId: string, properties: AnalyticsProps): void {
    this.setContext({ ...properties, user_id: userId });
  }

  reset(): void {
    if (!this.ready) return;
    delete this.standing.user_id;
    this.userProperties = {};
  }
}

/** The second provider, built without a key: it says so once and sends nothing. */
export class KeylessProvider implements AnalyticsProvider {
  init(): void {
    console.warn('Analytics key not found: analytics will not be sent');
  }
  track(): void {}
  identify(): void {}
  reset(): void {}
}

/** Keeps every call, for tests and for looking at what would be sent. */
export class RecordingProvider implements AnalyticsProvider {
  readonly calls: { op: string; args: unknown[] }[] = [];
  init(): void {
    this.calls.push({ op: 'init', args: [] });
  }
  setContext(context: AnalyticsContext): void {
    this.calls.push({ op: 'setContext', args: [context] });
  }
  track(event: string, properties: AnalyticsProps): void {
    this.calls.push({ op: 'track', args: [event, properties] });
  }
  identify(userId: string, properties: AnalyticsProps): void {
    this.calls.push({ op: 'identify', args: [userId, properties] });
  }
  reset(): void {
    this.calls.push({ op: 'reset', args: [] });
  }
  tracked(event: string): AnalyticsProps[] {
    return this.calls.filter((c) => c.op === 'track' && c.args[0] === event).map((c) => c.args[1] as AnalyticsProps);
  }
}
