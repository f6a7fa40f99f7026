// The update check: ask the shell's self-updater, count the outcome with the guard, offer
// or force the installation, and hand over to the forced-update page when the guard says
// updates failed too often. The toast texts are the updater's own (not translated).
import type { UpdaterGuardStatus } from '../bridge/types';
import type { UpdaterGuard } from './guard';

export interface AvailableUpdate {
  rid?: number;
  version?: string;
  [field: string]: unknown;
}

export interface LatestAppInfo {
  mandatory?: unknown;
  version?: unknown;
  notes?: unknown;
}

export interface UpdateToasts {
  loading(text: string): string | number;
  success(text: string, id: string | number): void;
  error(text: string, description: string, id: string | number): void;
  offer(title: string, description: string, actionLabel: string, action: () => void, durationMs: number): void;
}

export interface UpdateDeps {
  isDesktopShell(): boolean;
  /** Empty when the build names no update server: nothing is checked or counted. */
  updateEndpoint: string;
  check(): Promise<AvailableUpdate | null>;
  downloadAndInstall(update: AvailableUpdate): Promise<void>;
  restart(): Promise<void>;
  fetchLatest(): Promise<LatestAppInfo | undefined>;
  guard: UpdaterGuard;
  toasts: UpdateToasts;
}

export interface CheckOptions {
  enableForceGuard?: boolean;
  skipForceGate?: boolean;
  onForceUpdateRequired?: (status: UpdaterGuardStatus) => void;
}

export const UPDATE_TEXTS = {
  updating: 'Updating...',
  success: 'Update success',
  failed: 'Update failed',
  tryLater: 'Please try again later.',
  available: 'New update available',
  clickToUpdate: 'Click to download and restart.',
  action: 'Update',
} as const;

export const OFFER_DURATION_MS = 15_000;

const reasonOf = (failure: unknown): string =>
  typeof failure === 'string' ? failure : String((failure as { message?: unknown } | null)?.message ?? failure);

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

async function install(deps: UpdateDeps, update: AvailableUpdate): Promise<void> {
  const id = deps.toasts.loading(UPDATE_TEXTS.updating);
  try {
    await deps.downloadAndInstall(update);
    await deps.restart();
    deps.toasts.success(UPDATE_TEXTS.success, id);
  } catch (failure) {
    deps.toasts.error(UPDATE_TEXTS.failed, UPDATE_TEXTS.tryLater, id);
    throw failure;
  }
}

function offer(deps: UpdateDeps, update: AvailableUpdate, info: LatestAppInfo | undefined): void {
  const version = typeof info?.version === 'string' && info.version !== '' ? ` ${info.version}` : '';
  const description = typeof info?.notes === 'string' ? info.notes : UPDATE_TEXTS.clickToUpdate;
  deps.toasts.offer(
    `${UPDATE_TEXTS.available}${version}`,
    description,
    UPDATE_TEXTS.action,
    () => void install(deps, update).catch(() => {}),
    OFFER_DURATION_MS,
  );
}

/** Never fails. */
export async function runUpdateCheck(deps: UpdateDeps, options: CheckOptions = {}): Promise<void> {
  if (!deps.isDesktopShell() || deps.updateEndpoint === '') return;
  try {
    const update = await deps.check();
    if (options.enableForceGuard) await deps.guard.reportSuccess();
    if (!update) return;
    const info = await deps.fetchLatest();
    if (info?.mandatory === true) {
      await install(deps, update);
      return;
    }
    offer(deps, update, info);
  } catch (failure) {
    if (options.enableForceGuard && !options.skipForceGate) {
      const status = await deps.guard.reportFailure(reasonOf(failure));
      if (status?.shouldForceUpdate) {
        options.onForceUpdateRequired?.(status);
        return;
      }
    }
    console.error('Updater check failed:', jsonText(failure));
  }
}

/** The update server's information: parsed JSON of a 2xx answer, else nothing. */
export async function fetchLatestAppInfo(address: string): Promise<LatestAppInfo | undefined> {
  try {
    const response = await fetch(address, { cache: 'no-store' });
    if (!response.ok) return undefined;
    return (await response.json()) as LatestAppInfo;
  } catch {
    return undefined;
  }
}
