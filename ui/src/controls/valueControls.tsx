// The value controls with common values (bit rates, sample rate, frame rate, quality, colours,
// DPI) and the loop count. Bit rates, sample rate and frame rate are reported as texts, the
// others as numbers; "auto" reports no value.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { clampToLimits, CommonValuesField, commonEntries, withinLimits, type Limits } from './CommonValuesField';
import { defined, FieldFrame, type ControlFrameProps } from './FieldFrame';
import { NumberField } from './NumberField';
import {
  AUDIO_BITRATE_VALUES,
  COLORS_VALUES,
  DPI_VALUES,
  FRAME_RATE_OPTIONS,
  QUALITY_VALUES,
  SAMPLE_RATE_VALUES,
  VIDEO_BITRATE_VALUES,
} from './options';
import { NO_CORRECTION, useSelfCorrection } from './useSelfCorrection';

type TextValue = string | number | undefined | null;

export interface TextValueControlProps extends ControlFrameProps, Limits {
  value?: TextValue;
  onValueChange: (value: string | undefined) => void;
}

export interface NumberValueControlProps extends ControlFrameProps, Limits {
  value?: number | null;
  onValueChange: (value: number | undefined) => void;
}

/** Reads a control's text value; "auto", blank and unreadable texts are no value. */
export function readControlNumber(value: TextValue, whole = false): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? (whole ? Math.trunc(value) : value) : undefined;
  if (typeof value !== 'string') return undefined;
  const parsed = whole ? Number.parseInt(value, 10) : Number.parseFloat(value);
  return Number.isNaN(parsed) ? undefined : parsed;
}

/** Reports the clamped value once when the current one lies outside the limits. */
function useLimitCorrection<V>(
  current: number | undefined,
  limits: Limits,
  report: (value: V) => void,
  as: (n: number) => V,
) {
  const outside = current !== undefined && !withinLimits(current, limits);
  useSelfCorrection(current, outside ? as(clampToLimits(current, limits)) : NO_CORRECTION, report);
}

const asText = (n: number) => String(n);
const kbps = (n: number) => `${n} kbps`;

function TextCommonValues({
  value,
  onValueChange,
  min,
  max,
  values,
  optionLabel,
  step,
  whole,
  ...frame
}: TextValueControlProps & {
  values: readonly number[];
  optionLabel: (n: number) => string;
  step: number;
  whole?: boolean;
}) {
  const current = readControlNumber(value, whole);
  const limits = { min, max };
  useLimitCorrection(current, limits, onValueChange, asText);
  return (
    <CommonValuesField
      {...defined(frame)}
      current={current}
      entries={commonEntries(values, limits, optionLabel)}
      withAuto
      fieldMin={min}
      fieldMax={max}
      step={step}
      onTyped={(n) => onValueChange(asText(n))}
      onChosen={onValueChange}
    />
  );
}

/** Video bit rate in kbit/s, read as a whole number. */
export function VideoBitrateSelect(props: TextValueControlProps) {
  const { t } = useTranslation('task');
  return (
    <TextCommonValues
      label={t('video_advance.bitrate')}
      helpText={t('settings.video.fields.bitrateHelp')}
      placeholder={t('bizForm.videoBitrate.inputPlaceholder')}
      {...defined(props)}
      values={VIDEO_BITRATE_VALUES}
      optionLabel={kbps}
      step={100}
      whole
    />
  );
}

/** Audio bit rate in kbit/s; low speech rates such as 12.2 are decimals. */
export function AudioBitrateSelect(props: TextValueControlProps) {
  const { t } = useTranslation('task');
  return (
    <TextCommonValues
      label={t('settings.audio.fields.bitrate')}
      helpText={t('settings.audio.fields.bitrateHelp')}
      placeholder={t('bizForm.audioBitrate.inputPlaceholder')}
      {...defined(props)}
      values={AUDIO_BITRATE_VALUES}
      optionLabel={kbps}
      step={0.1}
    />
  );
}

/** Sample rate in Hz; `values` replaces the common rates offered. */
export function SampleRateSelect({
  values = SAMPLE_RATE_VALUES,
  ...props
}: TextValueControlProps & { values?: readonly number[] }) {
  const { t } = useTranslation('task');
  return (
    <TextCommonValues
      label={t('settings.audio.fields.sampleRate')}
      helpText={t('settings.audio.fields.sampleRateHelp')}
      placeholder={t('settings.audio.fields.sampleRatePlaceholder')}
      {...defined(props)}
      values={values}
      optionLabel={(n) => `${n} Hz`}
      step={100}
    />
  );
}

const FRAME_RATE_LABELS = new Map(FRAME_RATE_OPTIONS.map((option) => [Number(option.value), option.label]));

/** Frame rate as text; the minimum defaults to 1 and typing 0 or less clears it. */
export function FrameRateSelect({ value, onValueChange, min = 1, max, ...frame }: TextValueControlProps) {
  const { t } = useTranslation('task');
  const current = readControlNumber(value);
  const limits = { min, max };
  useLimitCorrection(current, limits, onValueChange, asText);
  const entries = commonEntries([...FRAME_RATE_LABELS.keys()], limits, (n) => FRAME_RATE_LABELS.get(n) ?? `${n} FPS`, {
    value: current,
    order: 'ascending',
  });
  return (
    <CommonValuesField
      label={t('video_advance.frame_rate')}
      helpText={t('settings.video.fields.frameRateHelp')}
      placeholder={t('settings.video.placeholders.frameRate', { defaultValue: 'Frame rate' })}
      {...defined(frame)}
      current={current}
      entries={entries}
      withAuto
      fieldMin={0}
      fieldMax={max}
      step={1}
      onTyped={(n) => onValueChange(Number.isFinite(n) && n > 0 ? asText(clampToLimits(n, limits)) : undefined)}
      onChosen={onValueChange}
    />
  );
}

function NumberCommonValues({
  value,
  onValueChange,
  min,
  max,
  values,
  order,
  ...frame
}: NumberValueControlProps & { values: readonly number[]; order: 'ascending' | 'descending' }) {
  const current = typeof value === 'number' && Number.isFinite(value) ? value : undefined;
  const limits = { min, max };
  useLimitCorrection(current, limits, onValueChange, (n) => n);
  return (
    <CommonValuesField
      {...defined(frame)}
      current={current}
      entries={commonEntries(values, limits, String, { value: current, order })}
      withAuto={false}
      fieldMin={min}
      fieldMax={max}
      step={1}
      onTyped={onValueChange}
      onChosen={(chosen) => onValueChange(chosen === undefined ? undefined : Number(chosen))}
    />
  );
}

type FixedLimitProps = Omit<NumberValueControlProps, 'min' | 'max'>;

/** Image quality 1 to 100; a cleared field reports 1. */
export function QualityField(props: FixedLimitProps) {
  const { t } = useTranslation('task');
  return (
    <NumberCommonValues
      label={t('settings.image.fields.quality')}
      helpText={t('settings.gif.fields.qualityHelp')}
      placeholder={t('settings.gif.placeholders.quality')}
      {...defined(props)}
      min={1}
      max={100}
      values={QUALITY_VALUES}
      order="descending"
    />
  );
}

/** Palette size 2 to 256. */
export function ColorsField(props: FixedLimitProps) {
  const { t } = useTranslation('task');
  return (
    <NumberCommonValues
      label={t('settings.gif.fields.colors')}
      helpText={t('settings.gif.fields.colorsHelp')}
      placeholder={t('settings.gif.placeholders.colors')}
      {...defined(props)}
      min={2}
      max={256}
      values={COLORS_VALUES}
      order="descending"
    />
  );
}

export function DpiField(props: NumberValueControlProps) {
  const { t } = useTranslation('task');
  return (
    <NumberCommonValues
      label={t('bizForm.dpi.label')}
      helpText={t('bizForm.dpi.help')}
      placeholder={t('bizForm.dpi.inputPlaceholder')}
      {...defined(props)}
      values={DPI_VALUES}
      order="ascending"
    />
  );
}

/** How often an animation repeats; 0 loops forever. */
export function LoopCountField({ value, onValueChange, ...frame }: FixedLimitProps) {
  const { t } = useTranslation('task');
  const id = useId();
  const current = typeof value === 'number' && Number.isFinite(value) ? value : undefined;
  useLimitCorrection(current, { min: 0 }, onValueChange, (n) => n);
  const { label, helpText, placeholder, ...layout } = frame;
  return (
    <FieldFrame
      label={label ?? t('settings.gif.fields.loopCount')}
      helpText={helpText ?? t('settings.gif.fields.loopCountHelp')}
      {...layout}
      htmlFor={id}
    >
      <NumberField
        id={id}
        value={current}
        min={0}
        placeholder={placeholder ?? t('settings.gif.placeholders.loopCount')}
        ariaLabel={label ?? t('settings.gif.fields.loopCount')}
        onValueChange={onValueChange}
      />
    </FieldFrame>
  );
}
