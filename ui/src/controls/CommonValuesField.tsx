// A number field followed, in the same box, by a select of common values.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { FieldFrame, type ControlFrameProps } from './FieldFrame';
import { clampNumber, NumberField } from './NumberField';
import { OptionSelect } from './OptionSelect';
import { AUTO, type ControlOption } from './options';

export interface Limits {
  min?: number;
  max?: number;
}

export const withinLimits = (value: number, { min, max }: Limits) =>
  (min === undefined || value >= min) && (max === undefined || value <= max);

export const clampToLimits = (value: number, { min, max }: Limits) =>
  clampNumber(value, min ?? Number.NEGATIVE_INFINITY, max);

/** The common values within the limits; `extendWith` adds the current value and sorts. */
export function commonEntries(
  values: readonly number[],
  limits: Limits,
  label: (value: number) => string,
  extendWith?: { value: number | undefined; order: 'ascending' | 'descending' },
): ControlOption[] {
  let numbers = values.filter((value) => withinLimits(value, limits));
  if (extendWith) {
    const current = extendWith.value;
    if (current !== undefined && withinLimits(current, limits) && !numbers.includes(current))
      numbers = [...numbers, current];
    numbers = [...numbers].sort((a, b) => (extendWith.order === 'ascending' ? a - b : b - a));
  }
  return numbers.map((value) => ({ value: String(value), label: label(value) }));
}

export interface CommonValuesFieldProps extends ControlFrameProps {
  current: number | undefined;
  entries: readonly ControlOption[];
  /** Offer "auto" first, meaning no value. */
  withAuto: boolean;
  autoLabel?: string;
  fieldMin?: number;
  fieldMax?: number;
  step: number;
  onTyped: (value: number) => void;
  onChosen: (value: string | undefined) => void;
}

export function CommonValuesField({
  current,
  entries,
  withAuto,
  autoLabel,
  fieldMin,
  fieldMax,
  step,
  onTyped,
  onChosen,
  placeholder,
  ...frame
}: CommonValuesFieldProps) {
  const { t } = useTranslation('task');
  const id = useId();
  const options = withAuto ? [{ value: AUTO, label: autoLabel ?? t('common.auto') }, ...entries] : entries;
  const listed = current !== undefined && entries.some((entry) => entry.value === String(current));
  return (
    <FieldFrame {...frame} htmlFor={id}>
      <div className="flex min-w-0 gap-1">
        <NumberField
          id={id}
          className="flex-1"
          value={current}
          min={fieldMin}
          max={fieldMax}
          step={step}
          placeholder={placeholder}
          ariaLabel={frame.label}
          onValueChange={onTyped}
        />
        <OptionSelect
          className="w-28 shrink-0"
          ariaLabel={t('bizForm.common.commonValues')}
          placeholder={t('bizForm.common.commonValues')}
          value={listed ? String(current) : withAuto ? AUTO : undefined}
          options={options}
          onSelect={(value) => onChosen(value === AUTO ? undefined : value)}
        />
      </div>
    </FieldFrame>
  );
}
