// Every local-storage key of the interface, in one place.
export const STORAGE_KEYS = {
  appStore: 'app_store',
  settingsPrefix: 'settings:',
  sidebarOpen: 'sidebar_open',
  theme: 'theme',
  formatSelectorRecents: 'format-selector-recents',
  analyticsDeviceId: 'analytics_device_id',
  language: 'nolu_lng',
} as const;

/** The language detector's cookie (a session cookie beside the stored choice). */
export const LANGUAGE_COOKIE = 'nolu_lng';

/** Local storage when the page may use it, else nothing. */
export function localStore(): Storage | undefined {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}
