// The language set-up: English and Chinese packs fetched on demand from the page's own origin,
// English as the fallback, and the choice kept in local storage and a session cookie.
import i18next, { type InitOptions } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import HttpBackend from 'i18next-http-backend';
import { initReactI18next } from 'react-i18next';
import { LANGUAGE_COOKIE, STORAGE_KEYS } from '../stores/storageKeys';

export const SUPPORTED_LANGUAGES = ['en', 'zh'] as const;
export const NAMESPACES = ['common', 'home', 'task', 'tasks', 'myfiles', 'metadata', 'watermark', 'auth'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export const i18nOptions: InitOptions = {
  fallbackLng: 'en',
  supportedLngs: [...SUPPORTED_LANGUAGES],
  nonExplicitSupportedLngs: true,
  load: 'languageOnly',
  ns: ['common'],
  defaultNS: 'common',
  backend: { loadPath: '/locales/{{lng}}/{{ns}}.json' },
  // Texts are rendered as text (file names are put into them), never as HTML.
  interpolation: { escapeValue: false },
  returnNull: false,
  detection: {
    order: ['querystring', 'cookie', 'localStorage', 'navigator', 'htmlTag', 'path', 'subdomain'],
    lookupQuerystring: 'lng',
    lookupCookie: LANGUAGE_COOKIE,
    lookupLocalStorage: STORAGE_KEYS.language,
    caches: ['localStorage', 'cookie'],
    cookieOptions: { path: '/', sameSite: 'strict' },
  },
  react: { useSuspense: true },
};

export const i18nReady = i18next.use(HttpBackend).use(LanguageDetector).use(initReactI18next).init(i18nOptions);

/** Loads a route's namespaces before it renders. */
export const loadNamespaces = (...namespaces: Namespace[]) => i18next.loadNamespaces(namespaces);

export const changeLanguage = (code: (typeof SUPPORTED_LANGUAGES)[number]) => i18next.changeLanguage(code);

export default i18next;
