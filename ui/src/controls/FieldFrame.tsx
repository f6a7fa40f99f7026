// The label row of every control: its text and a question-mark icon whose tooltip explains it.
import { CircleHelp } from 'lucide-react';
import { useId, type ReactNode } from 'react';

export interface ControlFrameProps {
  /** Shown text; each control has a default from the language pack. */
  label?: string;
  helpText?: string;
  hideLabel?: boolean;
  placeholder?: string;
  /** Layout classes of the control's outer box. */
  className?: string;
}

export function HelpTip({ text }: { text: string }) {
  const id = useId();
  return (
    <span className="group relative inline-flex" tabIndex={0} aria-describedby={id}>
      <CircleHelp className="size-3.5 text-muted-foreground" aria-hidden />
      <span
        id={id}
        role="tooltip"
        className="pointer-events-none invisible absolute bottom-full left-1/2 z-50 mb-1 w-max max-w-[16rem] -translate-x-1/2 rounded-md bg-popover px-2 py-1 text-xs text-popover-foreground shadow group-hover:visible group-focus-within:visible"
      >
        {text}
      </span>
    </span>
  );
}

export function FieldFrame({
  label,
  helpText,
  hideLabel,
  className,
  htmlFor,
  children,
}: Omit<ControlFrameProps, 'placeholder'> & { htmlFor?: string; children: ReactNode }) {
  return (
    <div className={['flex flex-col gap-1.5', className].filter(Boolean).join(' ')}>
      {!hideLabel && label && (
        <div className="flex items-center gap-1 text-sm font-medium">
          <label htmlFor={htmlFor}>{label}</label>
          {helpText && <HelpTip text={helpText} />}
        </div>
      )}
      {children}
    </div>
  );
}

/** The props without keys set to `undefined`, so that spreading them keeps earlier defaults. */
export function defined<T extends object>(props: T): T {
  return Object.fromEntries(Object.entries(props).filter(([, value]) => value !== undefined)) as T;
}
