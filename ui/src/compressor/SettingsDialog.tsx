// The frame of an entry's settings: an icon button that opens a dialog with a title, a
// description and a close button; Escape or a click outside closes it too.
import { useFixedText } from '../i18n/fixedTexts';
import { Settings2, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { DialogClose, DialogDescription, DialogTitle, ModalDialog } from '../components/overlays';

export interface SettingsDialogProps {
  title: string;
  description?: string;
  closeLabel: string;
  testId?: string;
  children: ReactNode;
}

export function SettingsDialog({ title, description, closeLabel, testId, children }: SettingsDialogProps) {
  return (
    <ModalDialog
      overlayClassName="fixed inset-0 z-40 flex items-center justify-center bg-black/40"
      className="flex max-h-[85vh] w-[30rem] flex-col gap-3 overflow-y-auto rounded-xl bg-card p-4 text-card-foreground shadow-lg outline-none"
      described={!!description}
      trigger={
        <button
          type="button"
          data-testid={testId}
          aria-label={title}
          title={title}
          className="inline-flex items-center rounded-md border px-2 py-1"
        >
          <Settings2 className="size-4" aria-hidden />
        </button>
      }
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <DialogTitle className="font-semibold">{title}</DialogTitle>
          {description ? <DialogDescription className="text-xs opacity-70">{description}</DialogDescription> : null}
        </div>
        <DialogClose aria-label={closeLabel} title={closeLabel}>
          <X className="size-4" aria-hidden />
        </DialogClose>
      </div>
      {children}
    </ModalDialog>
  );
}

export interface RatioSliderProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  testId?: string;
}

/** The compression ratio, 10 to 100 in steps of 5; higher keeps more quality. */
export function RatioSlider({ label, value, onChange, testId }: RatioSliderProps) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <span className="shrink-0">{label}</span>
      <input
        type="range"
        data-testid={testId}
        aria-label={label}
        min={10}
        max={100}
        step={5}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
        className="w-40"
      />
      <span className="w-8 text-right tabular-nums" data-testid={testId ? `${testId}-value` : undefined}>
        {value}
      </span>
    </label>
  );
}

/** "预估输出大小 " and the estimate, under each ratio slider. */
export function SizeEstimateLine({ estimate }: { estimate?: string }) {
  const fixed = useFixedText();
  return (
    <p className="text-xs opacity-70" data-testid="size-estimate">
      {`${fixed('预估输出大小')} ${estimate ?? '-'}`}
    </p>
  );
}
