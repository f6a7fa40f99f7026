// The sign-in redirect arriving on its own: as a launch URL of the deep-link facility, its
// new-URL event, or a later launch forwarded as "single-instance". Every such callback must
// carry the kept state; a bare code is accepted only from text the user pastes.
import { DEEP_LINK_PREFIX } from './config';
import { classifyAuthError } from './errors';
import { parseOAuthCallback } from './callback';
import type { DesktopSignIn } from './signIn';

export const AUTH_EVENTS = {
  exchanging: 'desktop-auth:exchanging',
  success: 'desktop-auth:success',
  error: 'desktop-auth:error',
} as const;

export const DEEP_LINK_NEW_URL_EVENT = 'deep-link://new-url';
export const SINGLE_INSTANCE_EVENT = 'single-instance';

export interface AuthErrorDetail {
  code: string;
  message: string;
}

export function sendAuthEvent(name: string, detail?: AuthErrorDetail): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Completes a sign-in from an automatic source; false when the text holds no code. */
export async function handleAuthCallback(signIn: DesktopSignIn, text: string): Promise<boolean> {
  const parsed = parseOAuthCallback(text);
  if (!parsed.code) return false;
  sendAuthEvent(AUTH_EVENTS.exchanging);
  await signIn.complete(parsed.code, parsed.state, { requireState: true });
  sendAuthEvent(AUTH_EVENTS.success);
  return true;
}

/** The first forwarded argument that is a deep link of ours (the scheme's case counts). */
export function deepLinkArgument(payload: unknown): string | undefined {
  const args = (payload as { args?: unknown } | null)?.args;
  if (!Array.isArray(args)) return undefined;
  return args.find((arg): arg is string => typeof arg === 'string' && arg.startsWith(DEEP_LINK_PREFIX));
}

export interface CallbackSourceDeps {
  signIn: DesktopSignIn;
  isDesktopShell: () => boolean;
  launchUrls: () => Promise<string[] | null>;
  on: (event: string, handler: (payload: unknown) => void) => unknown;
}

/** One callback at a time per source, in arrival order. */
function serial(): (job: () => Promise<void>) => void {
  let last = Promise.resolve();
  return (job) => {
    last = last.then(job, job);
  };
}

async function reportFailure(run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (failure) {
    sendAuthEvent(AUTH_EVENTS.error, classifyAuthError(failure));
  }
}

export async function installAuthCallbackHandling(deps: CallbackSourceDeps): Promise<void> {
  if (!deps.isDesktopShell()) return;
  const { signIn } = deps;
  const fromEvent = serial();
  deps.on(DEEP_LINK_NEW_URL_EVENT, (payload) => {
    const urls = Array.isArray(payload) ? payload.filter((u): u is string => typeof u === 'string') : [];
    for (const url of urls) fromEvent(() => reportFailure(() => handleAuthCallback(signIn, url)));
  });
  const fromLaunch = serial();
  deps.on(SINGLE_INSTANCE_EVENT, (payload) => {
    const url = deepLinkArgument(payload);
    if (url) fromLaunch(() => reportFailure(() => handleAuthCallback(signIn, url)));
  });
  // Launch URLs: the first failure quietly ends this source.
  try {
    for (const url of (await deps.launchUrls()) ?? []) await handleAuthCallback(signIn, url);
  } catch {
    // silent by design: a stale launch link is not the user's doing
  }
}
