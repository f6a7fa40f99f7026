// The text shown to the user for a failed native call, by the failure's code.

export const DEFAULT_FAILURE_TEXT = '操作失败，请稍后重试';

type TextFor = (message: string, fallback: string) => string;

const fixed = (text: string): TextFor => () => text;
const messageOr = (text: string): TextFor => (message) => message || text;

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

export function bridgeError(error?: { code?: unknown; message?: unknown } | null, fallback = DEFAULT_FAILURE_TEXT): string {
  const code = typeof error?.code === 'string' ? error.code : '';
  const message = typeof error?.message === 'string' ? error.message : '';
  const textFor = Object.hasOwn(TEXT_BY_CODE, code) ? TEXT_BY_CODE[code] : undefined;
  return textFor ? textFor(message, fallback) : message || fallback;
}
