// The text shown to the user for a failed native call, by the failure's code, in the
// interface's language.
import { getI18n } from 'react-i18next';
import { translateFixed } from '../i18n/fixedTexts';
import { matchesFailureText } from '../tasks/failureReason';
import { REFUSAL_TEXTS } from '../tasks/failureTexts.gen';

export const DEFAULT_FAILURE_TEXT = '操作失败，请稍后重试';

// Each text of this module (and each fallback its callers pass) has a sentence in every
// language pack under "bridge_failure." of the common namespace; the Chinese literal is the
// fallback while the packs load.
export const BRIDGE_TEXT_KEYS: Readonly<Record<string, string>> = {
  [DEFAULT_FAILURE_TEXT]: 'default',
  '任务取消失败，请稍后重试': 'task_cancel',
  '清空任务队列失败，请稍后重试': 'task_clear',
  '任务提交失败，请检查输入参数后重试': 'task_submit',
  '网络异常，请检查网络连接后重试': 'network',
  '服务端返回异常，请稍后重试': 'http',
  '参数错误，请检查后重试': 'param',
  '响应解析失败，请稍后重试': 'parse',
  '播放器操作失败，请重试': 'player',
  '缩略图生成失败，请稍后重试': 'thumbnail',
  '后台任务执行异常，请稍后重试': 'join',
  任务提交失败: 'submit_fallback',
  清空任务队列失败: 'clear_fallback',
  取消任务失败: 'cancel_fallback',
};

// Refusals the native side sends without a code, in its own words (the native table of
// failure texts): shown as a sentence of the interface's language (the native text stays in
// the logs). A row is found as the table says: the whole text, or a reason after the prefix
// of the stage that met it (a picture too large for a card or the details).
export const REFUSAL_KEYS: readonly string[] = [...new Set(REFUSAL_TEXTS.map((row) => row.kind))];

/** The sentence key ("bridge_failure.<key>") of a native refusal the page words; nothing for others. */
export function refusalKey(message: string): string | undefined {
  const text = message.trim();
  return REFUSAL_TEXTS.find((row) => matchesFailureText(row, text))?.kind;
}

/** A text of this module in the interface's language; other texts (the fixed literals aside) as they are. */
function inLanguage(text: string): string {
  const i18n = getI18n() as ReturnType<typeof getI18n> | undefined;
  if (!i18n?.isInitialized) return text;
  const key = Object.hasOwn(BRIDGE_TEXT_KEYS, text) ? BRIDGE_TEXT_KEYS[text] : undefined;
  if (key) return i18n.t(`bridge_failure.${key}`, { ns: 'common', defaultValue: text }) || text;
  return translateFixed(i18n.t.bind(i18n) as never, text) || text;
}

/** A native refusal the page words itself, in the interface's language; nothing for other texts. */
export function wordedRefusal(message: string): string | undefined {
  const key = refusalKey(message);
  const i18n = getI18n() as ReturnType<typeof getI18n> | undefined;
  if (!key) return undefined;
  return i18n?.isInitialized
    ? i18n.t(`bridge_failure.${key}`, { ns: 'common', defaultValue: message }) || message
    : message;
}

type TextFor = (message: string, fallback: string) => string;

const fixed =
  (text: string): TextFor =>
  () =>
    inLanguage(text);
const messageOr =
  (text: string): TextFor =>
  (message) =>
    wordedRefusal(message) ?? (message || inLanguage(text));

const TEXT_BY_CODE: Record<string, TextFor> = {
  TASK_CANCEL: fixed('任务取消失败，请稍后重试'),
  TASK_CLEAR: fixed('清空任务队列失败，请稍后重试'),
  TASK_SUBMIT: fixed('任务提交失败，请检查输入参数后重试'),
  NETWORK: fixed('网络异常，请检查网络连接后重试'),
  HTTP: messageOr('服务端返回异常，请稍后重试'),
  PARAM: messageOr('参数错误，请检查后重试'),
  PARSE: fixed('响应解析失败，请稍后重试'),
  PLAYER: messageOr('播放器操作失败，请重试'),
  THUMBNAIL: messageOr('缩略图生成失败，请稍后重试'),
  JOIN: fixed('后台任务执行异常，请稍后重试'),
};

export function bridgeError(
  error?: { code?: unknown; message?: unknown } | null,
  fallback = DEFAULT_FAILURE_TEXT,
): string {
  const code = typeof error?.code === 'string' ? error.code : '';
  const message = typeof error?.message === 'string' ? error.message : '';
  const textFor = Object.hasOwn(TEXT_BY_CODE, code) ? TEXT_BY_CODE[code] : undefined;
  return textFor ? textFor(message, fallback) : (wordedRefusal(message) ?? (message || inLanguage(fallback)));
}
