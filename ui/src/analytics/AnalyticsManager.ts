// Usage events with a context describing the installation, handed to every provider.
import { APP_VERSION } from '../lib/version';

export type AnalyticsProps = Record<string, unknown>;

export interface AnalyticsContext extends AnalyticsProps {
  device_id: string;
  app_version: string;
  platform: 'desktop' | 'web';
  runtime: string;
  os: string;
  is_packaged: boolean;
  user_id?: string;
}

export interface AnalyticsProvider {
  init(): void;
  setContext?(context: AnalyticsContext): void;
  track(event: string, properties: AnalyticsProps): void;
  identify(userId: string, properties: AnalyticsProps): void;
  reset(): void;
}

export interface AnalyticsEnvironment {
  isDesktopShell: boolean;
  getDeviceId: () => Promise<string>;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  navigator?: { userAgentData?: { platform?: string }; platform?: string; userAgent?: string };
}

export const DEVICE_ID_KEY = 'analytics_device_id';
export const SHELL_RUNTIME = 'nolu-webkitgtk';

function generatedDeviceId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `web-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function detectOs(nav?: AnalyticsEnvironment['navigator']): string {
  if (!nav) return 'unknown';
  const text = (nav.userAgentData?.platform || nav.platform || nav.userAgent || '').toLowerCase();
  if (text.includes('mac')) return 'macos';
  if (text.includes('win')) return 'windows';
  if (text.includes('linux')) return 'linux';
  if (text.includes('android')) return 'android';
  if (['iphone', 'ipad', 'ios'].some((name) => text.includes(name))) return 'ios';
  return 'unknown';
}

export class AnalyticsManager {
  readonly context: AnalyticsContext;
  private initialised = false;
  private appOpenSent = false;

  constructor(
    private readonly env: AnalyticsEnvironment,
    private readonly makeProviders: () => AnalyticsProvider[],
    private providers: AnalyticsProvider[] = [],
  ) {
    this.context = {
      device_id: generatedDeviceId(),
      app_version: APP_VERSION,
      platform: env.isDesktopShell ? 'desktop' : 'web',
      runtime: env.isDesktopShell ? SHELL_RUNTIME : 'browser',
      os: detectOs(env.navigator),
      is_packaged: env.isDesktopShell,
    };
  }

  /** Installs and starts the providers once, then the context; resolves when the open event is sent. */
  init(): Promise<void> {
    if (this.initialised) return Promise.resolve();
    this.initialised = true;
    this.providers = this.makeProviders();
    for (const provider of this.providers) provider.init();
    return this.startContext();
  }

  track(event: string, properties: AnalyticsProps = {}): void {
    const merged = { ...this.context, ...properties };
    for (const provider of this.providers) provider.track(event, merged);
  }

  identify(userId: string, properties: AnalyticsProps = {}): void {
    this.context.user_id = userId;
    this.pushContext();
    for (const provider of this.providers) provider.identify(userId, { ...this.context, ...properties });
  }

  reset(): void {
    delete this.context.user_id;
    for (const provider of this.providers) provider.reset();
  }

  trackAppOpenOnce(): void {
    if (this.appOpenSent) return;
    this.appOpenSent = true;
    this.track('desktop_app_open', { opened_at: Date.now(), entry: 'main' });
  }

  private pushContext(): void {
    for (const provider of this.providers) provider.setContext?.({ ...this.context });
  }

  private async startContext(): Promise<void> {
    const storage = this.env.storage;
    if (storage) {
      const stored = storage.getItem(DEVICE_ID_KEY);
      if (stored) this.context.device_id = stored;
      else storage.setItem(DEVICE_ID_KEY, this.context.device_id);
    }
    this.pushContext();
    try {
      const native = await this.env.getDeviceId();
      if (native) {
        this.context.device_id = native;
        storage?.setItem(DEVICE_ID_KEY, native);
        this.pushContext();
      }
    } catch {
      // the stored or generated identifier stays
    }
    this.trackAppOpenOnce();
  }
}
