// The header's user menu: who is signed in (session user or kept token), the profile state,
// the sign-in dialog when nobody is, and sign-out.
import { authErrorText } from './errors';
import { Loader2, LogOut, User } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { analytics } from '../analytics';
import { Menu, MenuItem, MenuLabel, MenuSeparator } from '../components/overlays';
import { AUTH_EVENTS, type AuthErrorDetail } from './callbackSources';
import { failureMessage } from './errors';
import { pageSession, pageSignIn } from './index';
import { useSession } from './session';
import { SignInDialog } from './SignInDialog';
import { useUserStore } from './useUserStore';

export function UserMenu() {
  const { t } = useTranslation();
  const signIn = pageSignIn();
  const session = useSession(pageSession());
  const { userInfo, isTokenPreview, isProfileRefreshing, fetchUserInfo, clearUser } = useUserStore();
  const [hasToken, setHasToken] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const wasRefreshing = useRef(false);
  const sessionUser = session.data?.user;
  const signedIn = !!sessionUser || hasToken;

  useEffect(() => {
    let live = true;
    void signIn.hasAccessToken().then((has) => live && setHasToken(has));
    return () => {
      live = false;
    };
  }, [signIn, dialogOpen]);

  const signOutLocally = useCallback(async () => {
    analytics()?.reset();
    await signIn.clearStored().catch(() => {});
    setHasToken(false);
    clearUser();
  }, [signIn, clearUser]);

  useEffect(() => {
    if (!signedIn) return;
    fetchUserInfo().catch((failure: unknown) => {
      void signOutLocally();
      toast.error(failureMessage(failure) || t('auth.user_menu.toast.fetch_user_failed'));
    });
  }, [signedIn, fetchUserInfo, signOutLocally, t]);

  useEffect(() => {
    if (wasRefreshing.current && !isProfileRefreshing && signedIn && !isTokenPreview) {
      toast.success(t('auth.user_menu.toast.profile_synced'));
    }
    wasRefreshing.current = isProfileRefreshing;
  }, [isProfileRefreshing, isTokenPreview, signedIn, t]);

  useEffect(() => {
    if (sessionUser?.id) analytics()?.identify(sessionUser.id, { email: sessionUser.email, name: sessionUser.name });
  }, [sessionUser?.id, sessionUser?.email, sessionUser?.name]);

  useEffect(() => {
    const success = () => {
      setHasToken(true);
      setDialogOpen(false);
      toast.success(t('auth.user_menu.toast.desktop_login_success'));
    };
    const failed = (e: Event) =>
      toast.error(
        authErrorText(t, (e as CustomEvent<AuthErrorDetail>).detail, 'auth.user_menu.toast.desktop_login_failed'),
      );
    window.addEventListener(AUTH_EVENTS.success, success);
    window.addEventListener(AUTH_EVENTS.error, failed);
    return () => {
      window.removeEventListener(AUTH_EVENTS.success, success);
      window.removeEventListener(AUTH_EVENTS.error, failed);
    };
  }, [t]);

  const signOut = async () => {
    if (sessionUser) {
      try {
        await pageSession().signOut();
      } catch {
        toast.error(t('auth.user_menu.toast.sign_out_failed'));
        return;
      }
    }
    await signOutLocally();
    toast.success(t('auth.user_menu.toast.signed_out'));
  };

  if (session.isPending) {
    return (
      <button type="button" disabled className="rounded-md p-2" aria-label={t('common.loading')}>
        <Loader2 className="size-4 animate-spin" aria-hidden />
      </button>
    );
  }

  if (!signedIn) {
    return (
      <>
        <button
          id="user-menu-login"
          type="button"
          onClick={() => setDialogOpen(true)}
          className="rounded-md border px-3 py-1 text-sm hover:bg-secondary"
        >
          {t('auth.user_menu.actions.login')}
        </button>
        <SignInDialog
          open={dialogOpen}
          onOpenChange={setDialogOpen}
          signIn={signIn}
          onSuccess={() => {
            setDialogOpen(false);
            void fetchUserInfo().catch(() => {});
          }}
        />
      </>
    );
  }

  const name = userInfo?.name || sessionUser?.name || sessionUser?.email || t('auth.user_menu.default_user');
  const email = sessionUser?.email || userInfo?.email;
  return (
    <Menu
      id="user-menu"
      className="w-60"
      trigger={
        <button id="user-menu-button" type="button" aria-label={name} className="rounded-full p-2 hover:bg-secondary">
          <User className="size-4" aria-hidden />
        </button>
      }
    >
      <MenuLabel className="px-2 py-1.5">
        <p id="user-menu-name" className="truncate font-bold">
          {name}
        </p>
        {email && (
          <p id="user-menu-email" className="truncate text-xs text-muted-foreground">
            {email}
          </p>
        )}
        {isProfileRefreshing ? (
          <span id="user-menu-badge" className="mt-1 inline-block rounded bg-secondary px-1.5 text-xs">
            {t('auth.user_menu.status.syncing_profile')}
          </span>
        ) : isTokenPreview ? (
          <span id="user-menu-badge" className="mt-1 inline-block rounded bg-secondary px-1.5 text-xs">
            {t('auth.user_menu.status.basic_profile_mode')}
          </span>
        ) : null}
      </MenuLabel>
      <MenuSeparator asChild>
        <hr className="my-1" />
      </MenuSeparator>
      <MenuItem className="text-destructive" onSelect={() => void signOut()}>
        <LogOut className="size-4" aria-hidden />
        <span id="user-menu-logout">{t('auth.user_menu.actions.logout')}</span>
      </MenuItem>
    </Menu>
  );
}
