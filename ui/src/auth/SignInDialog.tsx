// The sign-in dialog: starts the browser sign-in, waits for its callback with a countdown,
// and takes a pasted callback address or code.
import { authErrorText } from './errors';
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { TitledDialog } from '../components/overlays';
import { AUTH_EVENTS, type AuthErrorDetail } from './callbackSources';
import { failureMessage } from './errors';
import type { DesktopSignIn } from './signIn';

export type SignInState = 'idle' | 'opening' | 'pending_callback' | 'exchanging' | 'timeout' | 'error' | 'success';

export const CALLBACK_WAIT_SECONDS = 90;

export interface SignInDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSuccess: () => void;
  signIn: DesktopSignIn;
}

/** Share of the wait already used, in percent. */
export const waitProgress = (remaining: number) =>
  Math.min(100, Math.max(0, ((CALLBACK_WAIT_SECONDS - remaining) / CALLBACK_WAIT_SECONDS) * 100));

function useCountdown(active: boolean, onTimeout: () => void, setRemaining: (f: (n: number) => number) => void) {
  useEffect(() => {
    if (!active) return;
    const end = window.setTimeout(onTimeout, CALLBACK_WAIT_SECONDS * 1000);
    const tick = window.setInterval(() => setRemaining((n) => Math.max(0, n - 1)), 1000);
    return () => {
      window.clearTimeout(end);
      window.clearInterval(tick);
    };
    // The timers follow the waiting state and the open flag only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);
}

export function SignInDialog({ open, onOpenChange, onSuccess, signIn }: SignInDialogProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<SignInState>('idle');
  const [pasted, setPasted] = useState('');
  const [error, setError] = useState('');
  const [remaining, setRemaining] = useState(CALLBACK_WAIT_SECONDS);
  const busy = state === 'opening' || state === 'exchanging';
  const waiting = state === 'pending_callback';
  const canStart = state === 'idle' || state === 'timeout' || state === 'error';

  useEffect(() => {
    if (!open) return;
    setState('idle');
    setError('');
    setRemaining(CALLBACK_WAIT_SECONDS);
  }, [open]);

  useCountdown(
    open && waiting,
    () => {
      setState('timeout');
      setError(t('auth.dialog.error.timeout_retry'));
    },
    setRemaining,
  );

  const succeed = () => {
    setState('success');
    onOpenChange(false);
    onSuccess();
  };
  const fail = (message: string) => {
    setError(message);
    setState('error');
    toast.error(message);
  };

  useEffect(() => {
    if (!open) return;
    const exchanging = () => {
      setError('');
      setState('exchanging');
    };
    const success = () => {
      setPasted('');
      setError('');
      succeed();
    };
    const failed = (e: Event) =>
      fail(authErrorText(t, (e as CustomEvent<AuthErrorDetail>).detail, 'auth.dialog.error.desktop_login_failed'));
    window.addEventListener(AUTH_EVENTS.exchanging, exchanging);
    window.addEventListener(AUTH_EVENTS.success, success);
    window.addEventListener(AUTH_EVENTS.error, failed);
    return () => {
      window.removeEventListener(AUTH_EVENTS.exchanging, exchanging);
      window.removeEventListener(AUTH_EVENTS.success, success);
      window.removeEventListener(AUTH_EVENTS.error, failed);
    };
  });

  const startBrowser = async () => {
    setError('');
    setState('opening');
    setRemaining(CALLBACK_WAIT_SECONDS);
    try {
      await signIn.start();
      setState('pending_callback');
      toast.success(t('auth.dialog.toast.browser_opened'));
    } catch (failure) {
      fail(failureMessage(failure) || t('auth.dialog.error.open_browser_failed'));
    }
  };

  const cancel = async () => {
    await signIn.clearPending().catch(() => {});
    setPasted('');
    setError('');
    setRemaining(CALLBACK_WAIT_SECONDS);
    setState('idle');
  };

  const submit = async () => {
    if (busy) return;
    const text = pasted.trim();
    if (!text) {
      toast.error(t('auth.dialog.error.input_code_first'));
      return;
    }
    setState('exchanging');
    try {
      await signIn.complete(text);
      setPasted('');
      succeed();
      toast.success(t('auth.dialog.toast.login_success'));
    } catch (failure) {
      fail(failureMessage(failure) || t('auth.dialog.error.desktop_login_failed'));
    }
  };

  const status =
    state === 'exchanging'
      ? t('auth.dialog.pending.exchanging')
      : waiting
        ? t('auth.dialog.pending.waiting_callback')
        : state === 'timeout'
          ? t('auth.dialog.pending.timeout')
          : '';

  return (
    <TitledDialog open={open} onOpenChange={onOpenChange} title={t('auth.dialog.title')} id="sign-in-dialog">
      {!signIn.isAvailable() ? (
        <p id="sign-in-unavailable" className="text-sm text-muted-foreground">
          {t('auth.dialog.desktop_oauth_unavailable')}
        </p>
      ) : (
        <div className="flex flex-col gap-3" data-state={state}>
          <button
            id="sign-in-browser"
            type="button"
            disabled={busy || !canStart}
            onClick={() => void startBrowser()}
            className="w-full rounded-md bg-primary px-4 py-2 text-primary-foreground disabled:opacity-50"
          >
            {state === 'timeout' || state === 'error'
              ? t('auth.dialog.actions.retry_browser_login')
              : t('auth.dialog.actions.browser_login')}
          </button>
          {busy ? (
            <p id="sign-in-status" className="flex items-center gap-2 text-sm">
              <Loader2 className="size-4 animate-spin" aria-hidden />
              {status || t('auth.dialog.pending.processing')}
            </p>
          ) : status ? (
            <p id="sign-in-status" className="text-sm">
              {status}
            </p>
          ) : null}
          {waiting && (
            <div>
              <div className="h-1.5 w-full overflow-hidden rounded bg-secondary">
                <div className="h-full bg-primary" style={{ width: `${waitProgress(remaining)}%` }} />
              </div>
              <p id="sign-in-remaining" className="mt-1 text-xs text-muted-foreground">
                {t('auth.dialog.pending.remaining_seconds', { seconds: remaining })}
              </p>
            </div>
          )}
          {(waiting || busy) && (
            <button
              id="sign-in-cancel"
              type="button"
              disabled={busy}
              onClick={() => void cancel()}
              className="rounded-md border px-4 py-1.5 text-sm disabled:opacity-50"
            >
              {t('auth.dialog.actions.cancel_current_login')}
            </button>
          )}
          <div className="flex gap-2">
            <input
              id="sign-in-paste"
              value={pasted}
              disabled={busy}
              onChange={(e) => setPasted(e.target.value)}
              placeholder={t('auth.dialog.debug.placeholder')}
              className="min-w-0 flex-1 rounded-md border bg-background px-2 py-1 text-sm"
            />
            <button
              id="sign-in-submit"
              type="button"
              disabled={busy || pasted.trim() === ''}
              onClick={() => void submit()}
              className="rounded-md border px-3 py-1 text-sm disabled:opacity-50"
            >
              {t('auth.dialog.debug.submit')}
            </button>
          </div>
          {error && (
            <p id="sign-in-error" data-error={state === 'error'} className="text-sm data-[error=true]:text-destructive">
              {error}
            </p>
          )}
        </div>
      )}
    </TitledDialog>
  );
}
