// The header's theme and language menus.
import { Check, Globe, Monitor, Moon, Sun } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { changeLanguage } from '../i18n';
import { Menu, MenuItem } from '../components/overlays';
import { THEMES, useTheme, type Theme } from './theme';

const THEME_ENTRIES: Record<Theme, { label: string; icon: ReactNode }> = {
  light: { label: 'Light', icon: <Sun className="size-4" aria-hidden /> },
  dark: { label: 'Dark', icon: <Moon className="size-4" aria-hidden /> },
  system: { label: 'System', icon: <Monitor className="size-4" aria-hidden /> },
};

const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'zh', label: '中文' },
] as const;

const iconButton = 'flex size-8 items-center justify-center rounded-md hover:bg-secondary';

export function ThemeMenu() {
  const { theme, setTheme } = useTheme();
  const current = THEME_ENTRIES[theme] ?? THEME_ENTRIES.light;
  return (
    <Menu
      id="theme-menu"
      className="w-40"
      trigger={
        <button id="theme-button" type="button" className={iconButton} aria-label={current.label}>
          {current.icon}
        </button>
      }
    >
      {THEMES.map((name) => (
        <MenuItem key={name} active={theme === name} onSelect={() => setTheme(name)}>
          <span id={`theme-${name}`} className="flex flex-1 items-center gap-2">
            {THEME_ENTRIES[name].icon}
            {THEME_ENTRIES[name].label}
          </span>
          {theme === name && <Check className="size-4" aria-hidden />}
        </MenuItem>
      ))}
    </Menu>
  );
}

export function LanguageMenu() {
  const { i18n } = useTranslation();
  const language = i18n.language ?? '';
  return (
    <Menu
      id="language-menu"
      className="w-36"
      trigger={
        <button id="language-button" type="button" className={iconButton}>
          <Globe className="size-4" aria-hidden />
          <span className="sr-only">Switch Language</span>
        </button>
      }
    >
      {LANGUAGES.map(({ code, label }) => (
        <MenuItem
          key={code}
          active={language.startsWith(code)}
          className="data-[active=true]:font-bold"
          onSelect={() => void changeLanguage(code)}
        >
          <span id={`lang-${code}`}>{label}</span>
        </MenuItem>
      ))}
    </Menu>
  );
}
