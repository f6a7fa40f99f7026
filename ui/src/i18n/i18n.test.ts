import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInstance } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import HttpBackend from 'i18next-http-backend';
import { afterEach, describe, expect, it } from 'vitest';
import { i18nOptions } from './index';

const fetched: string[] = [];

async function start(options: { hash?: string } = {}) {
  window.location.hash = options.hash ?? '';
  const instance = createInstance();
  await instance
    .use(HttpBackend)
    .use(LanguageDetector)
    .init({
      ...i18nOptions,
      react: undefined,
      backend: {
        ...(i18nOptions.backend as object),
        request: (_: unknown, url: string, __: unknown, done: (e: unknown, r: unknown) => void) => {
          fetched.push(url);
          try {
            done(null, { status: 200, data: readFileSync(join(process.cwd(), url), 'utf8') });
          } catch {
            done(null, { status: 404, data: '' });
          }
        },
      },
    });
  return instance;
}

afterEach(() => {
  fetched.length = 0;
  localStorage.clear();
  document.cookie = 'nolu_lng=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT';
});

describe('language set-up', () => {
  it('takes "lng" from the hash, loads the language part and keeps English beside it', async () => {
    const i18n = await start({ hash: '#/?lng=zh-CN' });
    await i18n.loadNamespaces('task');
    expect(i18n.language).toBe('zh-CN');
    expect(fetched).toEqual(expect.arrayContaining(['/locales/zh/common.json', '/locales/en/common.json']));
    expect(fetched.some((url) => url.includes('zh-CN'))).toBe(false);
    expect(i18n.t('force_update.status.none')).toBe('暂无');
    expect(i18n.t('settings.image.fields.quality', { ns: 'task' })).toBe('Quality');
    expect(localStorage.getItem('nolu_lng')).toBe('zh-CN');
    expect(document.cookie).toContain('nolu_lng=zh-CN');
  });

  it('starts from the stored choice and inserts values without escaping', async () => {
    localStorage.setItem('nolu_lng', 'en');
    const i18n = await start();
    await i18n.loadNamespaces('task');
    expect(i18n.t('upload_drag.support_hint', { hint: '<b>a & b</b>' })).toBe('Supports <b>a & b</b>');
    expect(i18n.t('audioCompressor.fields.encoderHelp', { ns: 'task' })).toBe('audioCompressor.fields.encoderHelp');
    expect(i18n.t('audioCompressor.fields.encoderHelp', { ns: 'task', defaultValue: 'fallback' })).toBe('fallback');
  });

  it('skips an unsupported stored language', async () => {
    localStorage.setItem('nolu_lng', 'de');
    const i18n = await start();
    expect(i18n.resolvedLanguage).toBe('en');
  });
});
