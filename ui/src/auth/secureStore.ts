// The six sign-in values, kept only in the system's protected per-user storage (reached
// through the shell's secure-store facility), never in local storage.
import type { PluginCommand } from '../bridge/types';

export const AUTH_KEYS = {
  state: 'auth:desktop:oauth:state',
  verifier: 'auth:desktop:oauth:pkce_verifier',
  accessToken: 'auth:desktop:access_token',
  refreshToken: 'auth:desktop:refresh_token',
  expiresAt: 'auth:desktop:expires_at',
  idToken: 'auth:desktop:id_token',
} as const;

export type AuthKey = (typeof AUTH_KEYS)[keyof typeof AUTH_KEYS];

export interface SecretStore {
  get(key: AuthKey): Promise<string | null>;
  set(key: AuthKey, value: string): Promise<void>;
  delete(key: AuthKey): Promise<void>;
}

type Call = <T>(command: PluginCommand, args?: Record<string, unknown>) => Promise<T>;

export function shellSecretStore(call: Call): SecretStore {
  return {
    get: async (key) => {
      const value = await call<string | null>('plugin:secure-store|get', { key });
      return typeof value === 'string' ? value : null;
    },
    set: async (key, value) => {
      await call('plugin:secure-store|set', { key, value });
    },
    delete: async (key) => {
      await call('plugin:secure-store|delete', { key });
    },
  };
}
