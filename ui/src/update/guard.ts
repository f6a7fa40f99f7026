// The native updater guard as the update flow sees it: each call answers the status, or
// nothing outside the shell or when the call fails (the flow goes on either way).
import type { UpdaterGuardStatus } from '../bridge/types';

export interface GuardBridge {
  isDesktopShell(): boolean;
  updaterGuardGetStatus(): Promise<UpdaterGuardStatus>;
  updaterGuardReportSuccess(): Promise<UpdaterGuardStatus>;
  updaterGuardReportFailure(reason: string): Promise<UpdaterGuardStatus>;
}

export interface UpdaterGuard {
  status(): Promise<UpdaterGuardStatus | undefined>;
  reportSuccess(): Promise<UpdaterGuardStatus | undefined>;
  reportFailure(reason: string): Promise<UpdaterGuardStatus | undefined>;
}

export function updaterGuard(bridge: GuardBridge): UpdaterGuard {
  const quietly = async (call: () => Promise<UpdaterGuardStatus>) => {
    if (!bridge.isDesktopShell()) return undefined;
    try {
      return await call();
    } catch {
      return undefined;
    }
  };
  return {
    status: () => quietly(() => bridge.updaterGuardGetStatus()),
    reportSuccess: () => quietly(() => bridge.updaterGuardReportSuccess()),
    reportFailure: (reason) => quietly(() => bridge.updaterGuardReportFailure(reason)),
  };
}
