// The forced-update page: shown instead of the whole interface when update checks failed
// too often. The user can only retry; a retry reports successes but never failures.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../bridge/CommandBridge';
import type { UpdaterGuardStatus } from '../bridge/types';
import { checkForUpdates, updaterGuard } from '.';

const guard = () => updaterGuard(CommandBridge.getInstance());

export default function ForceUpdatePage() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<UpdaterGuardStatus | undefined>();
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    void guard().status().then(setStatus);
  }, []);

  const retry = async () => {
    if (checking) return;
    setChecking(true);
    await checkForUpdates({ enableForceGuard: true, skipForceGate: true });
    setStatus(await guard().status());
    setChecking(false);
  };

  const lastSuccess = status?.lastSuccessAtMs;
  return (
    <main
      id="force-update-page"
      className="flex h-screen items-center justify-center bg-background p-8 text-foreground"
    >
      <div className="w-[28rem] max-w-full rounded-xl border bg-card p-6 shadow-lg">
        <h1 className="mb-2 text-xl font-semibold">{t('force_update.title')}</h1>
        <p className="mb-4 text-sm text-muted-foreground">{t('force_update.description')}</p>
        <div className="mb-4 rounded-lg border bg-background p-3 text-sm">
          <p id="force-update-fail-count">
            {t('force_update.status.effective_fail_count')}: {status ? status.effectiveFailCount : '-'}
          </p>
          <p id="force-update-last-success">
            {t('force_update.status.last_success_time')}:{' '}
            {typeof lastSuccess === 'number' ? new Date(lastSuccess).toLocaleString() : t('force_update.status.none')}
          </p>
        </div>
        <button
          id="force-update-retry"
          type="button"
          disabled={checking}
          onClick={() => void retry()}
          className="w-full rounded-md bg-primary px-4 py-2 text-primary-foreground disabled:opacity-50"
        >
          {checking ? t('force_update.actions.checking') : t('force_update.actions.retry_update')}
        </button>
      </div>
    </main>
  );
}
