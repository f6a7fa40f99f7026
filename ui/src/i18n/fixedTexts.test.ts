import { createInstance } from 'i18next';
import { describe, expect, it } from 'vitest';
import enCommon from '../../locales/en/common.json';
import zhCommon from '../../locales/zh/common.json';
import { FIXED_TEXT_KEYS, translateFixed } from './fixedTexts';

const hasHan = (text: string) => /\p{Script=Han}/u.test(text);

async function translator(lng: 'en' | 'zh') {
  const i18n = createInstance();
  await i18n.init({ lng, resources: { en: { common: enCommon }, zh: { common: zhCommon } }, defaultNS: 'common' });
  return (text: string) => translateFixed(i18n.t.bind(i18n) as never, text);
}

describe('texts written as literals', () => {
  it('read in English in the English interface and exactly as written in the Chinese one', async () => {
    const en = await translator('en');
    const zh = await translator('zh');
    for (const literal of Object.keys(FIXED_TEXT_KEYS)) {
      const english = en(literal);
      expect(english, literal).not.toBe('');
      expect(hasHan(english), `${literal} -> ${english}`).toBe(false);
      if (hasHan(literal)) expect(zh(literal)).toBe(literal);
      else expect(hasHan(zh(literal)), literal).toBe(true);
    }
    expect(en('压缩空间有限')).toBe('Little room to compress');
    expect(zh('Select format...')).toBe('选择格式...');
  });

  it('leave other texts as they are', async () => {
    const en = await translator('en');
    expect(en('MP4')).toBe('MP4');
    expect(en('1280x720')).toBe('1280x720');
  });

  it('name "Show in Folder" in both languages', async () => {
    const en = (await import('../../locales/en/myfiles.json')).default;
    const zh = (await import('../../locales/zh/myfiles.json')).default;
    expect(en.actions.open_in_folder).toBe('Show in Folder');
    expect(zh.actions.open_in_folder).toBe('在文件夹中显示');
  });
});
