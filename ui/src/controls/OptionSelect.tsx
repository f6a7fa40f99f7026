// A plain select over labelled options; a value that is none of them shows the placeholder.
import type { ControlOption } from './options';

export interface OptionGroup {
  label: string;
  options: readonly ControlOption[];
}

interface OptionSelectProps {
  id?: string;
  value: string | undefined;
  options?: readonly ControlOption[];
  groups?: readonly OptionGroup[];
  placeholder?: string;
  onSelect: (value: string) => void;
  ariaLabel?: string;
  disabled?: boolean;
  className?: string;
}

const SELECT_CLASS =
  'h-9 min-w-0 rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';

const renderOption = (option: ControlOption) => (
  <option key={option.value} value={option.value} title={option.description}>
    {option.label}
  </option>
);

export function OptionSelect({
  id,
  value,
  options = [],
  groups = [],
  placeholder,
  onSelect,
  ariaLabel,
  disabled,
  className,
}: OptionSelectProps) {
  const all = [...options, ...groups.flatMap((group) => group.options)];
  const shown = value !== undefined && all.some((option) => option.value === value) ? value : '';
  return (
    <select
      id={id}
      aria-label={ariaLabel}
      className={[SELECT_CLASS, className].filter(Boolean).join(' ')}
      value={shown}
      disabled={disabled}
      onChange={(event) => onSelect(event.target.value)}
    >
      {shown === '' && (
        <option value="" disabled hidden>
          {placeholder ?? ''}
        </option>
      )}
      {options.map(renderOption)}
      {groups.map((group) => (
        <optgroup key={group.label} label={group.label}>
          {group.options.map(renderOption)}
        </optgroup>
      ))}
    </select>
  );
}
