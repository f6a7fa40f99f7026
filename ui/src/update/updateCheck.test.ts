import { describe, expect, it, vi } from 'vitest';
import type { UpdaterGuardStatus } from '../bridge/types';
import { updaterGuard, type GuardBridge } from './guard';
import { runUpdateCheck, type AvailableUpdate, type LatestAppInfo, type UpdateDeps } from './updateCheck';

const status = (shouldForceUpdate: boolean): UpdaterGuardStatus => ({
  shouldForceUpdate,
  effectiveFailCount: shouldForceUpdate ? 20 : 1,
  lastSuccessAtMs: null,
});

function makeDeps(overrides: Partial<UpdateDeps> = {}) {
  const guard = {
    status: vi.fn(async () => status(false)),
    reportSuccess: vi.fn(async () => status(false)),
    reportFailure: vi.fn(async (_reason: string) => status(false) as UpdaterGuardStatus | undefined),
  };
  const toasts = { loading: vi.fn(() => 't1'), success: vi.fn(), error: vi.fn(), offer: vi.fn() };
  const base = {
    isDesktopShell: () => true,
    updateEndpoint: 'https://update.example/api/app/latest',
    check: vi.fn(async (): Promise<AvailableUpdate | null> => null),
    downloadAndInstall: vi.fn(async (_update: AvailableUpdate) => {}),
    restart: vi.fn(async () => {}),
    fetchLatest: vi.fn(async (): Promise<LatestAppInfo | undefined> => undefined),
    guard,
    toasts,
  };
  return { ...base, ...overrides } as typeof base;
}

describe('update check', () => {
  it('does nothing outside the shell or without an update server', async () => {
    for (const overrides of [{ isDesktopShell: () => false }, { updateEndpoint: '' }]) {
      const deps = makeDeps(overrides);
      await runUpdateCheck(deps, { enableForceGuard: true });
      expect(deps.check).not.toHaveBeenCalled();
      expect(deps.guard.reportSuccess).not.toHaveBeenCalled();
      expect(deps.guard.reportFailure).not.toHaveBeenCalled();
    }
  });

  it('counts a successful check as a guard success, with or without an update', async () => {
    const deps = makeDeps();
    await runUpdateCheck(deps, { enableForceGuard: true });
    await runUpdateCheck(deps, {});
    expect(deps.guard.reportSuccess).toHaveBeenCalledTimes(1);
    expect(deps.fetchLatest).not.toHaveBeenCalled();
  });

  it('offers an optional update; its action failing shows the error and reports nothing', async () => {
    const deps = makeDeps({
      check: vi.fn(async () => ({ rid: 4 })),
      fetchLatest: vi.fn(async () => ({ version: '1.2.0', notes: '' })),
    });
    deps.downloadAndInstall.mockRejectedValueOnce(new Error('disk full'));
    await runUpdateCheck(deps, { enableForceGuard: true });
    expect(deps.toasts.offer).toHaveBeenCalledWith(
      'New update available 1.2.0',
      '',
      'Update',
      expect.any(Function),
      15000,
    );
    deps.toasts.offer.mock.calls[0][3]();
    await vi.waitFor(() =>
      expect(deps.toasts.error).toHaveBeenCalledWith('Update failed', 'Please try again later.', 't1'),
    );
    expect(deps.toasts.success).not.toHaveBeenCalled();
    expect(deps.guard.reportFailure).not.toHaveBeenCalled();
  });

  it('installs a mandatory update at once and restarts; a failure is counted', async () => {
    const deps = makeDeps({
      check: vi.fn(async () => ({ rid: 1 })),
      fetchLatest: vi.fn(async () => ({ mandatory: true })),
    });
    await runUpdateCheck(deps, { enableForceGuard: true });
    expect(deps.restart).toHaveBeenCalledOnce();
    expect(deps.toasts.success).toHaveBeenCalledWith('Update success', 't1');
    expect(deps.toasts.offer).not.toHaveBeenCalled();

    deps.restart.mockRejectedValueOnce('restart refused');
    await runUpdateCheck(deps, { enableForceGuard: true });
    expect(deps.guard.reportFailure).toHaveBeenCalledWith('restart refused');
    expect(deps.toasts.error).toHaveBeenCalledWith('Update failed', 'Please try again later.', 't1');
  });

  it('forces only when the failure report says so, and never from a gated retry', async () => {
    const onForce = vi.fn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = () => makeDeps({ check: vi.fn(async () => Promise.reject(new Error('offline'))) });

    let deps = failing();
    deps.guard.reportFailure.mockResolvedValueOnce(status(true));
    await runUpdateCheck(deps, { enableForceGuard: true, onForceUpdateRequired: onForce });
    expect(deps.guard.reportFailure).toHaveBeenCalledWith('offline');
    expect(onForce).toHaveBeenCalledWith(status(true));
    expect(error).not.toHaveBeenCalled();

    deps = failing();
    await runUpdateCheck(deps, { enableForceGuard: true, onForceUpdateRequired: onForce });
    expect(onForce).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenLastCalledWith('Updater check failed:', expect.stringContaining('{'));

    deps = failing();
    await runUpdateCheck(deps, { enableForceGuard: true, skipForceGate: true, onForceUpdateRequired: onForce });
    expect(deps.guard.reportFailure).not.toHaveBeenCalled();
    expect(onForce).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

describe('updater guard calls', () => {
  it('answer nothing outside the shell or when the call fails', async () => {
    const bridge: GuardBridge = {
      isDesktopShell: () => true,
      updaterGuardGetStatus: vi.fn(async () => status(false)),
      updaterGuardReportSuccess: vi.fn(async () => Promise.reject(new Error('db locked'))),
      updaterGuardReportFailure: vi.fn(async () => status(true)),
    };
    const guard = updaterGuard(bridge);
    expect(await guard.status()).toEqual(status(false));
    expect(await guard.reportSuccess()).toBeUndefined();
    expect(await guard.reportFailure('x')).toEqual(status(true));
    const outside = updaterGuard({ ...bridge, isDesktopShell: () => false });
    expect(await outside.status()).toBeUndefined();
    expect(bridge.updaterGuardGetStatus).toHaveBeenCalledTimes(1);
  });
});
