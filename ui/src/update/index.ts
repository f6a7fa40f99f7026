// The page's update check, wired to the command bridge, sonner and the build's update address.
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';
import { updaterGuard } from './guard';
import {
  fetchLatestAppInfo,
  runUpdateCheck,
  type AvailableUpdate,
  type CheckOptions,
  type UpdateDeps,
} from './updateCheck';

declare const __UPDATE_ENDPOINT__: string;
export const UPDATE_ENDPOINT: string = typeof __UPDATE_ENDPOINT__ === 'string' ? __UPDATE_ENDPOINT__ : '';

export function pageUpdateDeps(): UpdateDeps {
  const bridge = CommandBridge.getInstance();
  return {
    isDesktopShell: () => bridge.isDesktopShell(),
    updateEndpoint: UPDATE_ENDPOINT,
    check: () => bridge.invoke<AvailableUpdate | null>('plugin:updater|check'),
    downloadAndInstall: async (update) => {
      await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid });
    },
    restart: async () => {
      await bridge.invoke('plugin:process|restart');
    },
    fetchLatest: () => fetchLatestAppInfo(UPDATE_ENDPOINT),
    guard: updaterGuard(bridge),
    toasts: {
      loading: (text) => toast.loading(text),
      success: (text, id) => void toast.success(text, { id }),
      error: (text, description, id) => void toast.error(text, { id, description }),
      offer: (title, description, label, action, duration) =>
        void toast(title, { description, duration, action: { label, onClick: action } }),
    },
  };
}

export const checkForUpdates = (options: CheckOptions) => runUpdateCheck(pageUpdateDeps(), options);
export { updaterGuard } from './guard';
