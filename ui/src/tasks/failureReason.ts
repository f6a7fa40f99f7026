// The native jobs fail with their own texts (kept unchanged in records and logs). The page
// shows a sentence of the interface's language for each kind of failure, and the native text
// beside it as the detail: it names the file, the stage and the system's own reason.

/** Sentence keys (common namespace, "failure." section), first matching rule wins. */
const RULES: { key: string; test: RegExp }[] = [
  { key: 'no_space', test: /No space left on device|磁盘空间不足/i },
  { key: 'no_permission', test: /Operation not permitted|Permission denied|Read-only file system/i },
  // The "Save to" folder was not there when the job began: a name typed into the folder
  // chooser that never existed reads the same as one removed since, so neither is "gone".
  { key: 'output_folder_missing', test: /输出文件夹不存在/ },
  // The "Save to" folder, or the file in it, changed under the job: no output was kept.
  { key: 'output_folder_gone', test: /输出文件夹在写入过程中被删除/ },
  { key: 'output_replaced', test: /输出文件夹在写入过程中被移动或替换|输出文件在写入过程中被替换/ },
  { key: 'input_changed', test: /^输入文件在处理过程中被修改/ },
  {
    key: 'write_output',
    test: /^(无法创建输出文件|创建输出文件失败|无法将完成的输出文件移到|转换完成但输出文件不存在|无法获取输入文件的父目录|无法获取输入文件名|写入)/,
  },
  {
    key: 'read_input',
    test: /^(无法打开输入文件|文件不存在|无法打开图片文件|无法打开图片|读取失败|无法读取文件信息)|No such file or directory/,
  },
  {
    key: 'no_audio',
    test: /^(未找到音频流|未读取到任何音频数据包|未解析出可用的音频轨道配置|输入流不是音频流)|No audio stream/,
  },
  { key: 'no_video', test: /^(未找到视频流|未解码到可用于动画编码的视频帧)/ },
  { key: 'nothing_written', test: /^未写入任何音视频数据包/ },
  { key: 'not_smaller', test: /^压缩后的文件不小于原文件/ },
  { key: 'all_silent', test: /^all of the sound is below the silence threshold/ },
  {
    key: 'encoder',
    test: /^(无法创建视频编码器|无法打开视频编码器|未找到合适的视频编码器|未找到匹配的视频编码器|无法打开编码器|无法打开音频编码器|编码器没有支持的采样格式|音频编码器不支持音频|未找到音频编码器)|^Unsupported (video |audio |image )?encoder/,
  },
  {
    key: 'decode',
    test: /^(无法创建视频解码器|创建视频解码器失败|获取视频解码器失败|获取音频解码器失败|无法解码图片|无法识别图片格式|解析 (GIF|PNG) 输入失败|读取 (GIF|APNG) 帧失败|发送视频包到解码器失败|发送视频数据包失败|发送音频包失败)|Invalid data found/,
  },
  { key: 'watermark', test: /水印/ },
  { key: 'unsupported_format', test: /^Unsupported format/ },
];

export const GENERIC_FAILURE_KEY = 'generic';

/** The sentence key of a native failure text ("failure.<key>" in the common namespace). */
export function failureKey(nativeText: string | null | undefined): string {
  const text = (nativeText ?? '').trim();
  return RULES.find((rule) => rule.test.test(text))?.key ?? GENERIC_FAILURE_KEY;
}
