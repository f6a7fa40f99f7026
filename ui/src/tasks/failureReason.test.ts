// The native failure texts read as their own sentences in each language; the native text
// stays the detail. The rules are the native table's rows (failureTexts.gen.ts), so these
// tests hold the page to what the program writes.
import { describe, expect, it } from 'vitest';
import en from '../../locales/en/common.json';
import zh from '../../locales/zh/common.json';
import { FAILURE_RULES, failureKey, GENERIC_FAILURE_KEY } from './failureReason';
import { TASK_FAILURE_TEXTS } from './failureTexts.gen';

const SENTENCES: Record<string, Record<string, string>> = { en: en.failure, zh: zh.failure };

describe('the native failure texts of the jobs', () => {
  it.each([
    ['未写入任何音视频数据包，输入文件可能已损坏', 'nothing_written'],
    ['压缩后的文件不小于原文件: 120034 ≥ 118000 字节', 'not_smaller'],
    // An encoder the compression could not open (a codec of the catalogue it refused).
    ['无法打开视频编码器: Invalid argument', 'encoder'],
    ['无法打开音频编码器: Invalid argument', 'encoder'],
    // A packet the muxer refused: the write step, not the decoding.
    ['写入视频数据包失败: Invalid data found when processing input', 'write_output'],
    // The folder, the output or the input changed under the job.
    ['无法创建输出文件: 输出文件夹不存在: /home/u/Videos/clips', 'output_folder_missing'],
    ['无法将完成的输出文件移到 /home/u/out.mp4: 输出文件夹在写入过程中被删除', 'output_folder_gone'],
    ['无法将完成的输出文件移到 /home/u/out.mp4: 输出文件夹在写入过程中被移动或替换', 'output_replaced'],
    ['Failed to overwrite output file: 输出文件在写入过程中被替换', 'output_replaced'],
    ['输入文件在处理过程中被修改: /home/u/clip.mp4', 'input_changed'],
    ['无法将完成的输出文件移到 /home/u/out.mp4: Input/output error', 'write_output'],
    // An audio compression whose silence cut left nothing: its own sentence, Chinese included.
    ['all of the sound is below the silence threshold', 'all_silent'],
    // The system's words win over the stage they follow; a stage over a later system text.
    ['无法创建输出文件: No space left on device', 'no_space'],
    ['写入 GIF 失败: Permission denied', 'no_permission'],
    ['无法打开输入文件: No such file or directory', 'read_input'],
    ['打开源图片失败: No such file or directory', 'read_input'],
    ['解析视频水印 filter 失败: Invalid data found when processing input', 'decode'],
    ['解析视频水印 filter 失败: Invalid argument', 'watermark'],
    ['输入流不是音频流: index=1 medium=video', 'no_audio'],
    // A picture too large to open: its reason wins over the stage that met it.
    ['无法打开图片文件: image too large: 40000x40000', 'picture_too_large'],
    [
      '无法解码图片: image too large: 13377x13377 needs 1073741824 bytes to decode, more than the limit of 1000',
      'picture_too_large',
    ],
    ['图片过大，超出可用内存: 40000x40000', 'picture_too_large'],
    // Texts the jobs write without a sentence of their own.
    ['压缩完成但输出文件不存在: /home/u/out.mp3', GENERIC_FAILURE_KEY],
    ['无法创建音频解码器: Invalid argument', GENERIC_FAILURE_KEY],
    ['', GENERIC_FAILURE_KEY],
  ])('%s reads as the %s sentence in every language', (text, key) => {
    expect(failureKey(text)).toBe(key);
    for (const sentences of Object.values(SENTENCES)) expect(sentences[key]).toMatch(/\S/);
    if (key !== GENERIC_FAILURE_KEY) expect(SENTENCES.en[key]).not.toBe(SENTENCES.zh[key]);
  });
});

describe('a picture too large to open', () => {
  const SENTENCE = {
    en: 'The picture is too large to open with the memory available.',
    zh: '图片太大，可用内存不足以打开它。',
  };
  it.each([
    '无法打开图片文件: image too large: 40000x40000',
    '无法打开输入文件: image too large: 40000x40000',
    '图片过大，超出可用内存: 40000x40000',
  ])('%s reads as its own sentence in both languages', (text) => {
    const key = failureKey(text);
    expect(SENTENCES.en[key]).toBe(SENTENCE.en);
    expect(SENTENCES.zh[key]).toBe(SENTENCE.zh);
  });
});

describe('the rules made from the native table', () => {
  // A text as a writer fills in its row: a format's placeholders, then a detail after it.
  const written = (text: string, match: string) =>
    match === 'contains' ? `stage: ${text}detail` : `${text.replaceAll('{}', '7')}${match === 'whole' ? '' : 'detail'}`;

  it('gives every worded kind a sentence in every language pack', () => {
    for (const row of FAILURE_RULES)
      for (const [language, sentences] of Object.entries(SENTENCES))
        expect(sentences[row.kind], `${language}: failure.${row.kind}`).toMatch(/\S/);
  });

  it('finds each worded row in the text its writer makes (no rule matches nothing)', () => {
    for (const row of FAILURE_RULES) expect(failureKey(written(row.text, row.match)), row.text).toBe(row.kind);
  });

  it('keeps every generic row after the worded ones, and each text once', () => {
    const firstGeneric = TASK_FAILURE_TEXTS.findIndex((row) => row.kind === GENERIC_FAILURE_KEY);
    expect(TASK_FAILURE_TEXTS.slice(firstGeneric).every((row) => row.kind === GENERIC_FAILURE_KEY)).toBe(true);
    const texts = TASK_FAILURE_TEXTS.map((row) => row.text);
    expect(new Set(texts).size).toBe(texts.length);
  });
});
