// The native failures of a job that read nothing and of a compression that would not shrink
// its file read as their own sentences in each language; the native text stays the detail.
import { describe, expect, it } from 'vitest';
import en from '../../locales/en/common.json';
import zh from '../../locales/zh/common.json';
import { failureKey } from './failureReason';

const SENTENCES: Record<string, Record<string, string>> = { en: en.failure, zh: zh.failure };

describe('the native failure texts of the video jobs', () => {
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
  ])('%s reads as the %s sentence in every language', (text, key) => {
    expect(failureKey(text)).toBe(key);
    for (const sentences of Object.values(SENTENCES)) expect(sentences[key]).toMatch(/\S/);
    expect(SENTENCES.en[key]).not.toBe(SENTENCES.zh[key]);
  });
});
