// The format selector: category tabs (with the recently chosen formats), the formats of the
// active tab, and the settings of its category. Shown in a popover by the footer and in a
// dialog by every entry; both edit a selector configuration through `onChange`.
import { Check, ChevronDown, ChevronsDown, Clock, Settings2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { NormalizedMediaDetails } from '../bridge/types';
import { FORMAT_CATEGORIES, TARGET_CATALOG, type FormatCategoryId, type FormatEntry } from '../catalog';
import { categoryOf, formatChoice, type SelectorCategory, type SelectorChange, type SelectorConfig } from './builder';
import { useFormatRecentsStore } from './recents';
import { useFixedText } from '../i18n/fixedTexts';
import { DialogTitle, ModalDialog, Popover, Tab, TabBar } from '../components/overlays';
import { CategorySettingsPanel } from './SettingsPanels';

export const RECENTS_TAB = 'recents';

/**
 * `byUser`: the change follows something the user did in this panel (a tab, a format, a
 * setting); false for the automatic selection made when the panel opens.
 */
export interface SelectorChangeCause {
  byUser: boolean;
}

export interface FormatSelectorProps {
  config: SelectorConfig;
  /** The entry's source: the audio panel offers its sample rate. */
  details?: NormalizedMediaDetails | null;
  onChange: (change: SelectorChange, cause: SelectorChangeCause) => void;
  recentsKey: string;
}

const EMPTY: FormatEntry[] = [];

/** The tab shown: the configuration's category, or the one its task type builds. */
export function activeTabOf(config: SelectorConfig): SelectorCategory {
  return config.activeCategory === RECENTS_TAB ? RECENTS_TAB : categoryOf(config);
}

/** Catalogue entries of a tab; for Recents, every entry of a category that occurs among them. */
export function formatsOfTab(tab: SelectorCategory, recents: readonly FormatEntry[]): FormatEntry[] {
  const categories = tab === RECENTS_TAB ? new Set(recents.map((r) => r.category)) : new Set([tab]);
  return TARGET_CATALOG.filter((entry) => categories.has(entry.category));
}

/** The list of formats, with a hint at its foot while more of it lies below. */
function FormatColumn({ listKey, children }: { listKey: string; children: ReactNode }) {
  const list = useRef<HTMLUListElement>(null);
  const [more, setMore] = useState(false);
  const measure = () => {
    const el = list.current;
    setMore(!!el && el.scrollTop + el.clientHeight < el.scrollHeight - 1);
  };
  useEffect(measure, [listKey]);
  return (
    <div className="relative flex w-36 shrink-0 flex-col border-r pr-2">
      <ul ref={list} className="min-h-0 flex-1 overflow-y-auto" data-testid="format-list" onScroll={measure}>
        {children}
      </ul>
      {more ? (
        <ChevronsDown
          className="pointer-events-none absolute bottom-0 left-1/2 size-4 -translate-x-1/2 opacity-60"
          aria-hidden
        />
      ) : null}
    </div>
  );
}

function FormatSelectorPanel({
  config,
  details,
  onChange,
  recentsKey,
  onPicked,
}: FormatSelectorProps & { onPicked: () => void }) {
  const { t: tc } = useTranslation('common');
  const recents = useFormatRecentsStore((s) => s.recentsByKey[recentsKey] ?? EMPTY);
  const addToRecents = useFormatRecentsStore((s) => s.addToRecents);
  const tab = activeTabOf(config);
  const listed = useMemo(() => formatsOfTab(tab, recents), [tab, recents]);
  const listKey = listed.map((e) => e.id).join(',');
  const [selected, setSelected] = useState<string | undefined>();
  const applied = useRef<string | undefined>(undefined);
  const latest = useRef({ config, onChange });
  latest.current = { config, onChange };
  // Set by the user's first tab, format or setting in this panel; the opening selection is not.
  const userActed = useRef(false);
  const byUser = (change: SelectorChange) => {
    userActed.current = true;
    onChange(change, { byUser: true });
  };

  const choose = (entry: FormatEntry) => {
    applied.current = entry.id;
    addToRecents(recentsKey, entry);
    latest.current.onChange(formatChoice(entry, latest.current.config), { byUser: userActed.current });
  };

  // A new list keeps the selection when it can, else takes the configured format, else the first.
  useEffect(() => {
    setSelected((previous) => {
      const has = (id: unknown) => listed.some((e) => e.id === id);
      if (has(previous)) return previous;
      if (has(latest.current.config.args.format)) return latest.current.config.args.format as string;
      return listed[0]?.id;
    });
    // `listKey` stands for the list.
  }, [listKey]);

  // Every change of the selection applies the format, also the automatic one on opening.
  useEffect(() => {
    const entry = listed.find((e) => e.id === selected);
    if (!entry) {
      applied.current = undefined;
      return;
    }
    if (applied.current !== entry.id) choose(entry);
  }, [selected]);

  const pick = (entry: FormatEntry) => {
    userActed.current = true;
    setSelected(entry.id);
    choose(entry);
    onPicked();
  };

  const settingsCategory: FormatCategoryId | undefined = tab === RECENTS_TAB ? recents[0]?.category : tab;
  const tabs: { id: SelectorCategory; label: string; icon: ReactNode }[] = [
    { id: RECENTS_TAB, label: tc('common.recents'), icon: <Clock className="size-4" aria-hidden /> },
    ...FORMAT_CATEGORIES.map((c) => ({ id: c.id, label: c.label, icon: <c.icon className="size-4" aria-hidden /> })),
  ];

  return (
    <div className="flex h-[420px] flex-col gap-3" data-testid="format-selector">
      {/* A tab choice applies a format, so the arrows only move between tabs; Enter or Space chooses. */}
      <TabBar
        value={tab}
        onValueChange={(id) => byUser({ activeCategory: id })}
        activationMode="manual"
        className="flex gap-1 border-b pb-2"
      >
        {tabs.map((item) => (
          <Tab
            key={item.id}
            value={item.id}
            data-tab={item.id}
            className="flex items-center gap-1 rounded-md px-3 py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring aria-selected:bg-primary aria-selected:text-primary-foreground"
          >
            {item.icon}
            {item.label}
          </Tab>
        ))}
      </TabBar>
      <div className="flex min-h-0 flex-1 gap-4">
        <FormatColumn listKey={listKey}>
          {listed.length === 0 ? <li className="text-sm text-muted-foreground">No groups</li> : null}
          {listed.map((entry) => (
            <li key={entry.id}>
              <button
                type="button"
                data-format={entry.id}
                aria-pressed={entry.id === selected}
                className="flex w-full items-center justify-between rounded-md px-2 py-1 text-left text-sm hover:bg-accent aria-pressed:font-semibold"
                onClick={() => pick(entry)}
              >
                {entry.label}
                {entry.id === selected ? <Check className="size-4" aria-hidden /> : null}
              </button>
            </li>
          ))}
        </FormatColumn>
        <div className="min-w-0 flex-1 overflow-y-auto pr-1">
          <CategorySettingsPanel
            category={settingsCategory}
            args={config.args}
            details={details}
            onArgs={(args) => byUser({ args })}
          />
        </div>
      </div>
    </div>
  );
}

/** The footer's wide button text: the format, and for a video the resolution. */
export function selectorButtonText(config: SelectorConfig, fallback: string): string {
  const format = typeof config.args.format === 'string' ? config.args.format : '';
  if (!format) return fallback;
  if (categoryOf(config) !== 'video') return format.toUpperCase();
  const resolution =
    typeof config.args.resolution === 'string' && config.args.resolution ? `(${config.args.resolution})` : 'Auto';
  return `${format.toUpperCase()} ${resolution}`;
}

/** The footer's presentation: a wide button opening the panel above it. */
export function FormatSelectorPopover(props: FormatSelectorProps) {
  const fixed = useFixedText();
  const { t } = useTranslation('task');
  const [open, setOpen] = useState(false);
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      side="top"
      align="start"
      label={t('bizForm.formatSelector.title')}
      testId="footer-format-popover"
      className="z-40 w-[680px] rounded-lg border bg-popover p-4 text-popover-foreground shadow-lg"
      trigger={
        <button
          type="button"
          data-testid="footer-format"
          className="flex w-56 items-center justify-between rounded-md border px-3 py-2 text-sm"
        >
          {selectorButtonText(props.config, fixed('Select format...'))}
          <ChevronDown className="size-4" aria-hidden />
        </button>
      }
    >
      <FormatSelectorPanel {...props} onPicked={() => setOpen(false)} />
    </Popover>
  );
}

/** An entry's presentation: a small settings button opening the panel in a dialog. */
export function FormatSelectorDialog(props: FormatSelectorProps) {
  const { t } = useTranslation('task');
  const [open, setOpen] = useState(false);
  return (
    <ModalDialog
      open={open}
      onOpenChange={setOpen}
      overlayClassName="fixed inset-0 z-40 flex items-center justify-center bg-black/40"
      testId="row-format-dialog"
      className="w-[720px] max-w-[90vw] rounded-xl bg-card p-4 text-card-foreground shadow-lg outline-none"
      trigger={
        <button
          type="button"
          data-testid="row-format"
          aria-label={t('bizForm.formatSelector.title')}
          className="rounded-md border p-1.5"
        >
          <Settings2 className="size-4" aria-hidden />
        </button>
      }
    >
      <DialogTitle className="sr-only">{t('bizForm.formatSelector.title')}</DialogTitle>
      <FormatSelectorPanel {...props} onPicked={() => setOpen(false)} />
    </ModalDialog>
  );
}
