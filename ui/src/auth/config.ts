// Where the account server lives (a build setting; empty means the build has no account
// service) and which addresses the sign-in may use: https, or plain http to this machine only.
declare const __ACCOUNT_BASE_URL__: string;

export const ACCOUNT_BASE_URL: string = (typeof __ACCOUNT_BASE_URL__ === 'string' ? __ACCOUNT_BASE_URL__ : '').replace(
  /\/+$/,
  '',
);

export const CLIENT_ID = 'nolu-desktop';
export const REDIRECT_URI = 'nolu://auth/callback';
export const DEEP_LINK_PREFIX = 'nolu://';

const LOOPBACK_HOSTS = ['127.0.0.1', '[::1]', 'localhost'];

/**
 * https anywhere; http only to a loopback host (local test servers). Never an address with
 * user information: it would travel as an Authorization header the sign-in must not send.
 */
export function isAllowedAuthAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && LOOPBACK_HOSTS.includes(url.hostname.toLowerCase());
}

export interface AccountAddresses {
  base: string;
  authorize: string;
  token: string;
  profile: string;
  session: string;
}

export function accountAddresses(base: string = ACCOUNT_BASE_URL): AccountAddresses {
  return {
    base,
    authorize: base ? `${base}/api/auth/authorize` : '',
    token: base ? `${base}/api/auth/token` : '',
    profile: base ? `${base}/api/user/get-user-info` : '',
    session: base ? `${base}/api/auth` : '',
  };
}
