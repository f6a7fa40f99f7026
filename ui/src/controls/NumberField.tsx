// A text field for one number with small up and down buttons. It ignores keystrokes that
// cannot lead to a number and keeps what it reports inside [min, max].
import { ChevronDown, ChevronUp } from 'lucide-react';
import { useEffect, useState } from 'react';

export interface NumberFieldProps {
  id?: string;
  value: number | undefined;
  onValueChange: (value: number) => void;
  /** Defaults to 0. */
  min?: number;
  max?: number;
  /** Defaults to 1; a fractional step admits decimal input. */
  step?: number;
  placeholder?: string;
  ariaLabel?: string;
  disabled?: boolean;
  className?: string;
}

const PARTIAL_TEXTS = ['', '-', '.', '-.'];
const INTEGER_TEXT = /^-?\d+$/;
const DECIMAL_TEXT = /^-?(\d+\.?\d*|\.\d+)$/;

/** Whether a typed text is taken: a signed number of the step's kind, or a start of one. */
export function acceptsNumberText(text: string, fractional: boolean): boolean {
  return PARTIAL_TEXTS.includes(text) || (fractional ? DECIMAL_TEXT : INTEGER_TEXT).test(text);
}

export function clampNumber(value: number, min = 0, max = Number.POSITIVE_INFINITY): number {
  return Math.min(max, Math.max(min, value));
}

const textOf = (value: number | undefined) => (typeof value === 'number' && !Number.isNaN(value) ? String(value) : '');
const readText = (text: string) => (text.trim() === '' ? Number.NaN : Number(text));

// Steps like 0.1 would otherwise leave binary fractions behind (0.30000000000000004).
function addStep(base: number, step: number): number {
  const places = (String(step).split('.')[1] ?? '').length;
  return Number((base + step).toFixed(places));
}

export function NumberField({
  id,
  value,
  onValueChange,
  min = 0,
  max,
  step = 1,
  placeholder,
  ariaLabel,
  disabled,
  className,
}: NumberFieldProps) {
  const [text, setText] = useState(() => textOf(value));
  const clamp = (n: number) => clampNumber(n, min, max);

  // Follow the value when the owner changes it, but not while the typed text already stands
  // for it (typing "1" into a field whose minimum is 2 keeps "1" until the field is left).
  useEffect(() => {
    setText((current) => {
      const typed = current.trim() === '' ? clamp(0) : clamp(readText(current));
      return typed === value ? current : textOf(value);
    });
    // Only a new value re-synchronises the text.
  }, [value]);

  const type = (next: string) => {
    if (!acceptsNumberText(next, !Number.isInteger(step))) return;
    setText(next);
    if (next === '') return onValueChange(clamp(0));
    const number = readText(next);
    if (Number.isFinite(number)) onValueChange(clamp(number));
  };

  const leave = () => {
    if (text === '') return;
    const number = readText(text);
    if (!Number.isFinite(number)) return setText(textOf(value));
    const clamped = clamp(number);
    setText(String(clamped));
    if (clamped !== value) onValueChange(clamped);
  };

  const nudge = (direction: 1 | -1) => {
    const typed = readText(text);
    const base = Number.isFinite(typed) ? typed : (value ?? 0);
    const next = clamp(addStep(base, direction * step));
    setText(String(next));
    onValueChange(next);
  };

  return (
    <div className={['relative flex min-w-0 items-center', className].filter(Boolean).join(' ')}>
      <input
        id={id}
        type="text"
        inputMode={Number.isInteger(step) ? 'numeric' : 'decimal'}
        aria-label={ariaLabel}
        className="h-9 w-full min-w-0 rounded-md border border-input bg-background pr-6 pl-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50"
        value={text}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(event) => type(event.target.value)}
        onBlur={leave}
      />
      <div className="absolute right-1 flex flex-col">
        <button
          type="button"
          tabIndex={-1}
          aria-label="+"
          disabled={disabled}
          onClick={() => nudge(1)}
          className="leading-none"
        >
          <ChevronUp className="size-3" aria-hidden />
        </button>
        <button
          type="button"
          tabIndex={-1}
          aria-label="-"
          disabled={disabled}
          onClick={() => nudge(-1)}
          className="leading-none"
        >
          <ChevronDown className="size-3" aria-hidden />
        </button>
      </div>
    </div>
  );
}
