// The user's wording of a failed sign-in completion, found by what the failure's message
// says (lower-cased; the first matching row wins).
import { SIGN_IN_FAILURE_TEXTS } from '../tasks/failureTexts.gen';

export interface ClassifiedAuthError {
  code: string;
  message: string;
}

export const AUTH_FAILURE_TEXTS = {
  codeRequired: 'OAuth code is required',
  codeNotFound: 'OAuth code not found in input URL',
  sessionExpired: 'OAuth session expired, please retry',
  invalidState: 'Invalid OAuth state',
  unavailable: 'Desktop OAuth is not available',
} as const;

// The page's own failures (AUTH_FAILURE_TEXTS, thrown before anything is sent), then the
// token exchange's, as the native table of failure texts words them.
const PAGE_RULES: { text: string; code: string; message: string }[] = [
  { text: AUTH_FAILURE_TEXTS.invalidState, code: 'state_mismatch', message: '登录状态校验失败，请重试登录' },
  { text: AUTH_FAILURE_TEXTS.sessionExpired, code: 'session_expired', message: '登录会话已过期，请重新发起登录' },
  { text: AUTH_FAILURE_TEXTS.codeRequired, code: 'code_invalid', message: '未获取到授权 code，请重新登录' },
  {
    text: AUTH_FAILURE_TEXTS.codeNotFound,
    code: 'code_invalid',
    message: '输入的 URL 不包含授权 code，请使用登录完成后的回调地址',
  },
];

// The fallback wording of each native kind (its sentence is "auth.errors.<kind>").
const NATIVE_MESSAGES: Readonly<Record<string, string>> = {
  network_error: '网络异常，换取 token 失败',
  token_exchange_failed: '授权码无效或已过期，请重新登录',
};

const RULES: { contains: string; code: string; message: string }[] = [
  ...PAGE_RULES.map(({ text, code, message }) => ({ contains: text.toLowerCase(), code, message })),
  ...SIGN_IN_FAILURE_TEXTS.map((row) => ({
    contains: row.text.toLowerCase(),
    code: row.kind,
    message: NATIVE_MESSAGES[row.kind] ?? row.text,
  })),
];

export function failureMessage(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' ? message : '';
}

export function classifyAuthError(failure: unknown): ClassifiedAuthError {
  const message = failureMessage(failure) || 'Desktop OAuth failed';
  const lower = message.toLowerCase();
  const rule = RULES.find((r) => lower.includes(r.contains));
  return rule ? { code: rule.code, message: rule.message } : { code: 'unknown_error', message };
}

const WORDED_CODES = new Set(RULES.map((rule) => rule.code));

/**
 * The text shown for a failed sign-in, in the interface's language: the pack's sentence for a
 * known failure ("auth.errors.<code>" of the common namespace), else the failure's own message.
 */
export function authErrorText(
  t: (key: string) => string,
  detail: { code?: string; message?: string } | undefined,
  fallbackKey: string,
): string {
  if (detail?.code && WORDED_CODES.has(detail.code)) return t(`auth.errors.${detail.code}`);
  return detail?.message || t(fallbackKey);
}
