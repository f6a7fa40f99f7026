// The page's sign-in objects, wired to the command bridge and the build's account address.
import { CommandBridge } from '../bridge/CommandBridge';
import type { PluginCommand } from '../bridge/types';
import { accountAddresses } from './config';
import { installAuthCallbackHandling } from './callbackSources';
import { fetchProfile, tokenPreview } from './profile';
import { shellSecretStore } from './secureStore';
import { SessionClient } from './session';
import { DesktopSignIn } from './signIn';
import { userStoreDeps } from './useUserStore';

let signIn: DesktopSignIn | undefined;
let session: SessionClient | undefined;

export function pageSignIn(): DesktopSignIn {
  if (signIn) return signIn;
  const bridge = CommandBridge.getInstance();
  const call = <T>(command: PluginCommand, args?: Record<string, unknown>) => bridge.invoke<T>(command, args);
  signIn = new DesktopSignIn({
    store: shellSecretStore(call),
    addresses: accountAddresses(),
    isDesktopShell: () => bridge.isDesktopShell(),
    openUrl: (url) => bridge.invoke('plugin:opener|open_url', { url }),
    exchange: (input) => bridge.authExchangeCode(input),
  });
  const kept = signIn;
  userStoreDeps.preview = async () => {
    const { idToken, accessToken } = await kept.storedTokens();
    return tokenPreview(idToken, accessToken);
  };
  userStoreDeps.profile = async () => fetchProfile(accountAddresses().profile, (await kept.storedTokens()).accessToken);
  return signIn;
}

export function pageSession(): SessionClient {
  return (session ??= new SessionClient(accountAddresses().session));
}

/** Step of the page-load entry: the launch URL and the callback listeners. */
export function installPageAuthCallbacks(): Promise<void> {
  const bridge = CommandBridge.getInstance();
  return installAuthCallbackHandling({
    signIn: pageSignIn(),
    isDesktopShell: () => bridge.isDesktopShell(),
    launchUrls: () => bridge.invoke<string[] | null>('plugin:deep-link|get_current'),
    on: (event, handler) => bridge.on(event, handler),
  });
}
