// Selects whose entries are limited by what the encoder or container allows. A value the
// select does not offer is corrected once, to the entry each control names.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { AUDIO_ENCODER_OPTIONS, VIDEO_ENCODER_OPTIONS } from '../catalog';
import { defined, FieldFrame, type ControlFrameProps } from './FieldFrame';
import { OptionSelect } from './OptionSelect';
import {
  AUDIO_BIT_DEPTH_VALUES,
  AUTO,
  CHANNEL_OPTIONS,
  COLOR_DEPTH_OPTIONS,
  COLOR_MODES,
  COLOR_RANGE_OPTIONS,
  COLOR_SPACE_OPTIONS,
  CRF_OPTIONS,
  GOP_VALUES,
  PRESET_VALUES,
  type ControlOption,
} from './options';
import { NO_CORRECTION, useSelfCorrection } from './useSelfCorrection';

type Allowed = readonly (string | number)[] | undefined;

/** `value` as the owner keeps it; the control reports `R`. */
export interface ListControlProps<V, R = V> extends ControlFrameProps {
  value?: V | null;
  onValueChange: (value: R) => void;
}

const offers = (options: readonly ControlOption[], value: unknown) =>
  options.some((option) => option.value === String(value));

function ListSelect({
  options,
  shown,
  onSelect,
  label,
  helpText,
  hideLabel,
  placeholder,
  className,
}: ControlFrameProps & {
  options: readonly ControlOption[];
  shown: string | undefined;
  onSelect: (value: string) => void;
}) {
  const id = useId();
  return (
    <FieldFrame label={label} helpText={helpText} hideLabel={hideLabel} className={className} htmlFor={id}>
      <OptionSelect
        id={id}
        ariaLabel={label}
        value={shown}
        options={options}
        placeholder={placeholder}
        onSelect={onSelect}
      />
    </FieldFrame>
  );
}

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';

export function VideoEncoderSelect({
  value,
  onValueChange,
  allowed,
  ...frame
}: ListControlProps<string> & { allowed?: Allowed }) {
  const { t } = useTranslation('task');
  const options = allowed
    ? VIDEO_ENCODER_OPTIONS.filter((option) => allowed.includes(option.value))
    : VIDEO_ENCODER_OPTIONS.filter((option) => option.value === 'h264' || option.value === 'h265');
  useSelfCorrection(value, present(value) && !offers(options, value) ? 'h264' : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('video_advance.encoder')}
      helpText={t('settings.video.fields.encoderHelp')}
      placeholder="Select encoder"
      {...defined(frame)}
      options={options}
      shown={value ?? undefined}
      onSelect={onValueChange}
    />
  );
}

export function AudioEncoderSelect({
  value,
  onValueChange,
  allowed,
  ...frame
}: ListControlProps<string> & { allowed?: Allowed }) {
  const { t } = useTranslation('task');
  const options = allowed
    ? AUDIO_ENCODER_OPTIONS.filter((option) => allowed.includes(option.value))
    : AUDIO_ENCODER_OPTIONS;
  const first = allowed && allowed.length > 0 ? String(allowed[0]) : undefined;
  const needsFirst = first !== undefined && (!present(value) || !allowed!.includes(value as string));
  useSelfCorrection(value, needsFirst ? first : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('settings.audio.fields.encoder')}
      helpText={t('settings.audio.fields.encoderHelp')}
      placeholder={t('settings.audio.fields.encoderPlaceholder')}
      {...defined(frame)}
      options={options}
      shown={present(value) ? (value as string) : first}
      onSelect={onValueChange}
    />
  );
}

/**
 * Channel count. Without `withAuto` an absent or unoffered count becomes the first allowed one;
 * with it, "auto" (no value: the source's own layout) is offered first, an absent count stays
 * absent and an unoffered one becomes "auto".
 */
export function ChannelSelect({
  value,
  onValueChange,
  allowed,
  withAuto = false,
  ...frame
}: ListControlProps<number, number | undefined> & { allowed?: Allowed; withAuto?: boolean }) {
  const { t } = useTranslation('task');
  const counts = CHANNEL_OPTIONS.filter((option) => !allowed || allowed.map(Number).includes(option.value)).map(
    (option) => ({ value: String(option.value), label: option.label }),
  );
  const options = withAuto ? [{ value: AUTO, label: t('common.auto') }, ...counts] : counts;
  const shown = present(value) ? String(value) : AUTO;
  const firstOffered = counts[0] ? Number(counts[0].value) : undefined;
  // A count the encoder does not take falls back to "auto" where it is offered.
  const corrected = withAuto ? undefined : firstOffered;
  useSelfCorrection(
    value,
    !offers(options, shown) && (withAuto || firstOffered !== undefined) ? corrected : NO_CORRECTION,
    onValueChange,
  );
  return (
    <ListSelect
      label={t('bizForm.audioChannel.label')}
      helpText={t('settings.audio.fields.channelHelp')}
      placeholder={t('settings.audio.fields.channelPlaceholder')}
      {...defined(frame)}
      options={options}
      shown={shown}
      onSelect={(chosen) => onValueChange(chosen === AUTO ? undefined : Number(chosen))}
    />
  );
}

/** Colour space; its "auto" is sent as the text "auto". */
export function ColorSpaceSelect({
  value,
  onValueChange,
  allowed,
  ...frame
}: ListControlProps<string> & { allowed?: Allowed }) {
  const { t } = useTranslation('task');
  const options = COLOR_SPACE_OPTIONS.filter((option) => option.value === AUTO || allowed?.includes(option.value));
  const misplaced = present(value) && value !== AUTO && !allowed?.includes(value as string);
  useSelfCorrection(value, misplaced ? AUTO : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('video_advance.color_space')}
      helpText="Color space affects color reproduction and compatibility. Use auto unless you need a specific production or HDR workflow."
      placeholder="Select color space"
      {...defined(frame)}
      options={options}
      shown={value ?? AUTO}
      onSelect={onValueChange}
    />
  );
}

/** Colour range; its "auto" is sent as the text "auto". */
export function ColorRangeSelect({
  value,
  onValueChange,
  allowed,
  ...frame
}: ListControlProps<string> & { allowed?: Allowed }) {
  const { t } = useTranslation('task');
  const options = COLOR_RANGE_OPTIONS.filter((option) => !allowed?.length || allowed.includes(option.value)).map(
    (option) => ({ value: option.value, label: t(option.key, { defaultValue: option.label }) }),
  );
  const shown = present(value) ? (value as string) : AUTO;
  useSelfCorrection(value, !offers(options, shown) && options[0] ? options[0].value : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label="Color Range"
      helpText="Color range controls luminance mapping. Full is common for computer graphics, limited is common for TV/video workflows."
      placeholder="Color Range"
      {...defined(frame)}
      options={options}
      shown={shown}
      onSelect={onValueChange}
    />
  );
}

/** Keyframe interval as text, "auto" included. */
export function GopSelect({
  value,
  onValueChange,
  options: gopOptions,
  ...frame
}: ListControlProps<string | number, string> & { options?: readonly string[] }) {
  const { t } = useTranslation('task');
  const options = [
    { value: AUTO, label: t('common.auto') },
    ...(gopOptions ?? GOP_VALUES).map((v) => ({ value: v, label: v })),
  ];
  useSelfCorrection(value, present(value) && !offers(options, value) ? AUTO : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('bizForm.videoGop.label')}
      helpText={t('settings.video.fields.keyframeIntervalHelp')}
      placeholder={t('bizForm.videoGop.placeholder')}
      {...defined(frame)}
      options={options}
      shown={present(value) ? String(value) : AUTO}
      onSelect={onValueChange}
    />
  );
}

/** Encoding speed preset as text, "auto" included. */
export function PresetSelect({ value, onValueChange, ...frame }: ListControlProps<string>) {
  const { t } = useTranslation('task');
  const options = [{ value: AUTO, label: t('common.auto') }, ...PRESET_VALUES.map((v) => ({ value: v, label: v }))];
  return (
    <ListSelect
      label={t('bizForm.videoPreset.label')}
      helpText={t('bizForm.videoPreset.help')}
      placeholder={t('bizForm.videoPreset.placeholder')}
      {...defined(frame)}
      options={options}
      shown={present(value) ? String(value) : AUTO}
      onSelect={onValueChange}
    />
  );
}

/** Colour depth in bits as text, "auto" included. */
export function ColorDepthSelect({
  value,
  onValueChange,
  allowed,
  ...frame
}: ListControlProps<string | number, string> & { allowed?: Allowed }) {
  const { t } = useTranslation('task');
  const depths = allowed?.length
    ? allowed.map(
        (depth) =>
          COLOR_DEPTH_OPTIONS.find((o) => o.value === String(depth)) ?? { value: String(depth), label: String(depth) },
      )
    : COLOR_DEPTH_OPTIONS;
  const options = [{ value: AUTO, label: t('common.auto') }, ...depths];
  useSelfCorrection(value, present(value) && !offers(options, value) ? options[0].value : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('bizForm.videoColorDepth.label')}
      helpText={t('settings.video.fields.colorDepthHelp')}
      placeholder={t('bizForm.videoColorDepth.placeholder')}
      {...defined(frame)}
      options={options}
      shown={present(value) ? String(value) : AUTO}
      onSelect={onValueChange}
    />
  );
}

/** Audio bit depth as text, "auto" (labelled by the owner) included. */
export function AudioBitDepthSelect({
  value,
  onValueChange,
  allowed,
  autoLabel = 'Auto',
  ...frame
}: ListControlProps<string | number, string> & { allowed?: Allowed; autoLabel?: string }) {
  const { t } = useTranslation('task');
  const depths = allowed?.length ? [...allowed].map(Number).sort((a, b) => a - b) : AUDIO_BIT_DEPTH_VALUES;
  const options = [{ value: AUTO, label: autoLabel }, ...depths.map((d) => ({ value: String(d), label: `${d}-bit` }))];
  const shown = present(value) ? String(value) : AUTO;
  useSelfCorrection(value, !offers(options, shown) ? options[0].value : NO_CORRECTION, onValueChange);
  return (
    <ListSelect
      label={t('settings.audio.fields.bitDepth')}
      helpText={t('settings.audio.fields.bitDepthHelp')}
      placeholder={t('settings.audio.fields.bitDepthPlaceholder')}
      {...defined(frame)}
      options={options}
      shown={shown}
      onSelect={onValueChange}
    />
  );
}

/** Colour mode; "auto" reports no value. */
export function ColorModeSelect({
  value,
  onValueChange,
  options: modes = COLOR_MODES,
  ...frame
}: ControlFrameProps & {
  value?: string | null;
  onValueChange: (value: string | undefined) => void;
  options?: readonly string[];
}) {
  const { t } = useTranslation('task');
  const listed = modes.filter((mode) => mode.trim() !== '');
  if (present(value) && value !== AUTO && !listed.includes(value as string)) listed.push(value as string);
  const options = [{ value: AUTO, label: t('common.auto') }, ...listed.map((mode) => ({ value: mode, label: mode }))];
  return (
    <ListSelect
      label={t('imageCompressor.fields.colorMode')}
      {...defined(frame)}
      options={options}
      shown={present(value) ? (value as string) : AUTO}
      onSelect={(chosen) => onValueChange(chosen === AUTO ? undefined : chosen)}
    />
  );
}

/** Constant rate factor as a whole number; "auto" reports none. */
export function CrfSelect({
  value,
  onValueChange,
  ...frame
}: ControlFrameProps & { value?: number | null; onValueChange: (value: number | undefined) => void }) {
  const { t } = useTranslation('task');
  const options = [{ value: AUTO, label: t('common.auto') }, ...CRF_OPTIONS];
  return (
    <ListSelect
      hideLabel
      {...defined(frame)}
      options={options}
      shown={typeof value === 'number' ? String(value) : AUTO}
      onSelect={(chosen) => onValueChange(chosen === AUTO ? undefined : Number.parseInt(chosen, 10))}
    />
  );
}
