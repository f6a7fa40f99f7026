// The root page until the application shell arrives: the language and theme switches, a few
// translated texts, the stores, and the bridge at work (a command's answer, a refused call's
// error text and the last event received).
import { Monitor, Moon, Pin, PinOff, Sun } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';
import { bridgeError } from '../bridge/bridgeError';
import { BridgeInvokeError } from '../bridge/errors';
import { changeLanguage } from '../i18n';
import { useAppStore } from '../stores/useAppStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { THEMES, useTheme, type Theme } from './theme';

const UNKNOWN_COMMAND = 'shell_check_unknown_command';
const WATCHED_EVENTS = ['media_task_event', 'single-instance'];
const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'zh', label: '中文' },
] as const;
const THEME_LABELS: Record<Theme, { label: string; icon: ReactNode }> = {
  light: { label: 'Light', icon: <Sun className="size-4" aria-hidden /> },
  dark: { label: 'Dark', icon: <Moon className="size-4" aria-hidden /> },
  system: { label: 'System', icon: <Monitor className="size-4" aria-hidden /> },
};
const QUICK_TOOLS = [
  { href: '/converter', key: 'quick.converter' },
  { href: '/denoise', key: 'quick.denoise' },
  { href: '/watermark', key: 'quick.watermark' },
] as const;

type Shown = { state: 'ok' | 'error' | 'waiting'; text: string };

function useBridgeCall(command: string): Shown & { code?: string } {
  const [shown, setShown] = useState<Shown & { code?: string }>({ state: 'waiting', text: '…' });
  useEffect(() => {
    CommandBridge.getInstance()
      .invoke(command)
      .then(
        (value) => setShown({ state: 'ok', text: JSON.stringify(value) }),
        (failure: unknown) => {
          const error = failure instanceof BridgeInvokeError ? failure : undefined;
          setShown({ state: 'error', text: error ? error.message : String((failure as Error)?.message ?? failure), code: error?.code });
        },
      );
  }, [command]);
  return shown;
}

function useLastEvent(): Shown {
  const bridge = CommandBridge.getInstance();
  const [shown, setShown] = useState<Shown>({
    state: 'ok',
    text: bridge.isDesktopShell() ? 'none yet' : 'not inside the desktop shell',
  });
  useEffect(() => {
    const offs = WATCHED_EVENTS.map((name) =>
      bridge.on(name, (payload) => setShown({ state: 'ok', text: `${name} ${JSON.stringify(payload)}` })),
    );
    return () => offs.forEach((off) => off.then((fn) => fn(), () => {}));
  }, [bridge]);
  return shown;
}

function Answer({ id, shown, label }: { id: string; shown: Shown; label: string }) {
  return (
    <>
      <dt className="font-semibold">{label}</dt>
      <dd
        id={id}
        data-state={shown.state}
        className="m-0 rounded-lg border bg-card px-3 py-2 font-mono text-sm break-all whitespace-pre-wrap data-[state=error]:border-destructive data-[state=ok]:border-primary"
      >
        {shown.text}
      </dd>
    </>
  );
}

function Switches() {
  const { i18n } = useTranslation();
  const { theme, setTheme } = useTheme();
  const button = 'inline-flex items-center gap-1 rounded-md border px-3 py-1 text-sm data-[on=true]:bg-secondary data-[on=true]:font-bold';
  return (
    <div className="flex flex-wrap gap-4">
      <div className="flex gap-1" role="group" aria-label="Switch Language">
        {LANGUAGES.map(({ code, label }) => (
          <button key={code} id={`lang-${code}`} className={button} data-on={i18n.language.startsWith(code)}
            onClick={() => void changeLanguage(code)}>
            {label}
          </button>
        ))}
      </div>
      <div className="flex gap-1" role="group" aria-label="Theme">
        {THEMES.map((name) => (
          <button key={name} id={`theme-${name}`} className={button} data-on={theme === name} onClick={() => setTheme(name)}>
            {THEME_LABELS[name].icon}
            {THEME_LABELS[name].label}
          </button>
        ))}
      </div>
    </div>
  );
}

function QuickAccess() {
  const { t } = useTranslation();
  const pinned = useAppStore((s) => s.pinnedPaths);
  const toggle = useAppStore((s) => s.togglePinQuickAccess);
  return (
    <section>
      <h2 className="mb-2 text-lg font-semibold">{t('sidebar.quick_access')}</h2>
      <ul className="flex flex-wrap gap-2">
        {QUICK_TOOLS.map(({ href, key }) => {
          const isPinned = pinned.includes(href);
          return (
            <li key={href}>
              <button className="inline-flex items-center gap-2 rounded-md bg-secondary px-3 py-1 text-secondary-foreground"
                title={t(isPinned ? 'sidebar.unpin' : 'sidebar.pin')} data-pinned={isPinned} onClick={() => toggle(href)}>
                {isPinned ? <PinOff className="size-4" aria-hidden /> : <Pin className="size-4" aria-hidden />}
                {t(key)}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function FoundationPage() {
  const { t } = useTranslation();
  const hardware = useBridgeCall('check_hardware_acceleration');
  const unknown = useBridgeCall(UNKNOWN_COMMAND);
  const lastEvent = useLastEvent();
  const outputPath = useSettingsStore((s) => s.outputPath);
  const [version, setVersion] = useState('');

  useEffect(() => {
    CommandBridge.getInstance()
      .invoke<string>('plugin:app|version')
      .then((v) => setVersion(`v${v}`), () => setVersion(''));
    void useSettingsStore.getState().init();
  }, []);

  useEffect(() => {
    if (unknown.state === 'error') toast.error(bridgeError({ code: unknown.code, message: unknown.text }));
  }, [unknown]);

  return (
    <main className="min-h-screen bg-background px-10 py-8 text-foreground">
      <header className="mb-6 flex items-center gap-4">
        <img src="/logo.png" alt="" className="size-14" />
        <div>
          <h1 className="m-0 text-3xl font-semibold">Nolu kits</h1>
          <p className="text-muted-foreground" id="app-description">{t('app.description')}</p>
        </div>
        <span className="text-muted-foreground" id="app-version">{version}</span>
      </header>
      <Switches />
      <nav className="my-6 flex gap-3" aria-label="main">
        {(['nav.home', 'nav.tasks', 'nav.my_files'] as const).map((key) => (
          <span key={key} className="rounded-md border px-3 py-1">{t(key)}</span>
        ))}
      </nav>
      <p id="support-hint" className="mb-6">{t('upload_drag.support_hint', { hint: 'MP4, MOV & <b>MKV</b>' })}</p>
      <QuickAccess />
      <dl className="mt-6 grid grid-cols-[290px_1fr] gap-x-4 gap-y-3">
        <Answer id="hardware-answer" label="check_hardware_acceleration" shown={hardware} />
        <Answer id="unknown-answer" label={UNKNOWN_COMMAND} shown={unknown} />
        <Answer id="event-answer" label="last event" shown={lastEvent} />
        <Answer id="output-path" label="settings:outputPath" shown={{ state: 'ok', text: outputPath || '—' }} />
      </dl>
    </main>
  );
}
