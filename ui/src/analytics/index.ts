// The page's analytics manager: the web provider (silent unless the build names an address)
// and the keyless second provider.
import type { CommandBridge } from '../bridge/CommandBridge';
import { ANALYTICS_MEASUREMENT_ID, ANALYTICS_URL } from '../lib/version';
import { localStore } from '../stores/storageKeys';
import { AnalyticsManager } from './AnalyticsManager';
import { KeylessProvider, WebAnalyticsProvider } from './providers';

let manager: AnalyticsManager | undefined;

export function createAnalytics(bridge: CommandBridge): AnalyticsManager {
  manager ??= new AnalyticsManager(
    {
      isDesktopShell: bridge.isDesktopShell(),
      getDeviceId: () => bridge.getDeviceId(),
      storage: localStore(),
      navigator: typeof navigator === 'undefined' ? undefined : (navigator as AnalyticsManagerNavigator),
    },
    () => [new WebAnalyticsProvider(ANALYTICS_URL, ANALYTICS_MEASUREMENT_ID), new KeylessProvider()],
  );
  return manager;
}

type AnalyticsManagerNavigator = ConstructorParameters<typeof AnalyticsManager>[0]['navigator'];

/** The manager once the page has made it (the queue client tracks through it). */
export const analytics = (): AnalyticsManager | undefined => manager;
