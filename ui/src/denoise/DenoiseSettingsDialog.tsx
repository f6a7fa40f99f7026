// The noise reduction settings: the four filter stages and their values. One dialog serves an
// entry (every change is written at once) and the page (with Close and Save).
import { Settings2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogTitle, ModalDialog } from '../components/overlays';
import { changedFilter } from './denoiseStore';
import type { DenoiseFilterConfig } from '../tasks/types';
import type { PageTaskArgs } from '../tasks/types';

export const DENOISE_SWITCHES = ['remove_low', 'remove_high', 'fft_denoise', 'noise_gate'] as const;
const NUMBER_FIELDS = [
  { key: 'low_cutoff_hz', placeholder: '120' },
  { key: 'high_cutoff_hz', placeholder: '8000' },
  { key: 'fft_nr', placeholder: '12' },
  { key: 'fft_nf', placeholder: '-25' },
  { key: 'gate_threshold', placeholder: '0.015' },
] as const;

type FilterChange = Partial<Record<keyof DenoiseFilterConfig, unknown>>;

export const filterOf = (args: PageTaskArgs): DenoiseFilterConfig => args.filter ?? {};
export const stagesOn = (filter: DenoiseFilterConfig) => DENOISE_SWITCHES.filter((key) => filter[key] !== false).length;

export interface DenoiseSettingsDialogProps {
  filter: DenoiseFilterConfig;
  onChange: (filter: DenoiseFilterConfig) => void;
  /** With a save handler the dialog has a footer with "Close" and "Save". */
  onSave?: (filter: DenoiseFilterConfig) => void;
  testId?: string;
}

// The body scrolls and the footer stays in view, so Close and Save are reachable in the
// smallest window however long the settings are.
function ScrollingPanel({ title, children, footer }: { title: string; children: ReactNode; footer?: ReactNode }) {
  return (
    <>
      <DialogTitle className="mb-3 shrink-0 font-semibold">{title}</DialogTitle>
      <div className="fx-scrollbar min-h-0 flex-1 overflow-y-auto">{children}</div>
      {footer ? <div className="mt-4 flex shrink-0 justify-end gap-2">{footer}</div> : null}
    </>
  );
}

function FilterFields({ filter, change }: { filter: DenoiseFilterConfig; change: (patch: FilterChange) => void }) {
  const { t } = useTranslation('task');
  return (
    <div className="flex flex-col gap-3">
      {DENOISE_SWITCHES.map((key) => (
        <label key={key} className="flex items-center justify-between gap-3">
          <span className="flex flex-col">
            <span className="text-sm font-medium">{t(`denoise.controls.${key}.label`)}</span>
            <span className="text-xs opacity-70">{t(`denoise.controls.${key}.desc`)}</span>
          </span>
          <input
            type="checkbox"
            role="switch"
            name={key}
            checked={filter[key] !== false}
            onChange={(e) => change({ [key]: e.target.checked })}
          />
        </label>
      ))}
      <hr />
      {NUMBER_FIELDS.map(({ key, placeholder }) => (
        <label key={key} className="flex items-center justify-between gap-3 text-sm">
          {t(`denoise.fields.${key}`)}
          <input
            type="number"
            step="any"
            name={key}
            placeholder={placeholder}
            value={filter[key] ?? ''}
            onChange={(e) => {
              const text = e.target.value.trim();
              if (text === '') change({ [key]: undefined });
              else if (Number.isFinite(Number(text))) change({ [key]: Number(text) });
            }}
            className="w-28 rounded border px-2 py-1"
          />
        </label>
      ))}
    </div>
  );
}

export function DenoiseSettingsDialog({ filter, onChange, onSave, testId }: DenoiseSettingsDialogProps) {
  const { t } = useTranslation('task');
  const [open, setOpen] = useState(false);
  const footer = onSave ? (
    <>
      <button type="button" className="rounded-md border px-3 py-1 text-sm" onClick={() => setOpen(false)}>
        {t('settings.actions.close')}
      </button>
      <button
        type="button"
        className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground"
        onClick={() => {
          onSave(filter);
          setOpen(false);
        }}
      >
        {t('settings.actions.save')}
      </button>
    </>
  ) : undefined;
  return (
    <ModalDialog
      open={open}
      onOpenChange={setOpen}
      overlayClassName="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-4"
      className="flex max-h-full w-[28rem] flex-col rounded-xl bg-card p-4 text-card-foreground shadow-lg outline-none"
      trigger={
        <button
          type="button"
          data-testid={testId}
          aria-label={t('denoise.settings_title')}
          className="inline-flex items-center rounded-md border px-2 py-1"
        >
          <Settings2 className="size-4" aria-hidden />
        </button>
      }
    >
      <ScrollingPanel title={t('denoise.settings_title')} footer={footer}>
        <FilterFields filter={filter} change={(patch) => onChange(changedFilter(filter, patch))} />
      </ScrollingPanel>
    </ModalDialog>
  );
}
