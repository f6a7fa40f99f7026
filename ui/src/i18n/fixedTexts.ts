// Texts the pages write as literals (the score words, the noise reduction page's labels, the
// error page, ...). Each has a text in every language pack under "fixed." of the common
// namespace, so an English user reads English; the literal is the Chinese text and the
// fallback while the pack loads.
import { useTranslation } from 'react-i18next';
import i18next from 'i18next';

export const FIXED_TEXT_KEYS: Readonly<Record<string, string>> = {
  压缩潜力极高: 'score_very_high',
  压缩潜力高: 'score_high',
  可适度压缩: 'score_moderate',
  压缩空间有限: 'score_limited',
  未知艺术家: 'unknown_artist',
  开始降噪: 'start_denoise',
  仅音频: 'audio_only',
  保留视频: 'keep_video',
  加载失败: 'load_failed',
  获取媒体信息失败: 'probe_failed',
  重试: 'retry',
  '页面正如流星般坠落...': 'error_title',
  '抱歉，应用程序遇到了意外错误。': 'error_message',
  返回首页: 'error_home',
  刷新页面: 'error_reload',
  'Select format...': 'select_format',
  未知标题: 'unknown_title',
  静音: 'mute',
  取消静音: 'unmute',
  无音轨: 'no_audio_track',
  Lossless: 'lossless',
  文件已删除: 'file_deleted',
  格式不支持: 'format_unsupported',
  '加载预览帧中...': 'loading_preview_frame',
  暂无预览帧: 'no_preview_frame',
  'Metadata Tags': 'metadata_tags',
  '快退 10 秒': 'skip_back',
  '快进 10 秒': 'skip_forward',
  播放: 'play',
  暂停: 'pause',
  Volume: 'volume',
  Progress: 'progress',
  未选择音频文件: 'no_audio_file',
  无法获取音频时长: 'no_audio_duration',
  打开文件失败: 'open_file_failed',
  播放失败: 'play_failed',
  暂停失败: 'pause_failed',
  缩小: 'zoom_out',
  放大: 'zoom_in',
  重置: 'reset_view',
  旋转: 'rotate',
  全屏: 'full_screen',
  退出全屏: 'exit_full_screen',
  预估输出大小: 'estimated_size',
  auto: 'auto',
};

type Translate = (key: string, options: Record<string, unknown>) => string;

/** The literal in the current language; a text without a pack entry stays as it is. */
export function translateFixed(t: Translate, text: string): string {
  const key = Object.hasOwn(FIXED_TEXT_KEYS, text) ? FIXED_TEXT_KEYS[text] : undefined;
  return key ? t(`fixed.${key}`, { ns: 'common', defaultValue: text }) : text;
}

export function useFixedText(): (text: string) => string {
  const { t } = useTranslation('common', { useSuspense: false });
  return (text) => translateFixed(t as unknown as Translate, text);
}

/** For code outside components. */
export const fixedText = (text: string) => translateFixed(i18next.t.bind(i18next) as unknown as Translate, text);
