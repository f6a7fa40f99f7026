// The user's wording of a failed sign-in completion, found by what the failure's message
// says (lower-cased; the first matching row wins, so the longer "request failed" text is
// tested before the plain "exchange failed").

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

const RULES: { contains: string; code: string; message: string }[] = [
  { contains: 'invalid oauth state', code: 'state_mismatch', message: '登录状态校验失败，请重试登录' },
  { contains: 'session expired', code: 'session_expired', message: '登录会话已过期，请重新发起登录' },
  { contains: 'oauth code is required', code: 'code_invalid', message: '未获取到授权 code，请重新登录' },
  {
    contains: 'oauth code not found',
    code: 'code_invalid',
    message: '输入的 URL 不包含授权 code，请使用登录完成后的回调地址',
  },
  { contains: 'token exchange request failed', code: 'network_error', message: '网络异常，换取 token 失败' },
  { contains: 'token exchange failed', code: 'token_exchange_failed', message: '授权码无效或已过期，请重新登录' },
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
