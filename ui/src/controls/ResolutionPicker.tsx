// Width and height with an aspect lock, a preset select, and optional dialogs of device and
// platform presets. The value is a text: width, "x", height.
import { Link2, Link2Off, MonitorSmartphone, Tv } from 'lucide-react';
import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Resolution } from '../catalog';
import { DialogTitle, ModalDialog } from '../components/overlays';
import { defined, FieldFrame, type ControlFrameProps } from './FieldFrame';
import { NumberField } from './NumberField';
import { OptionSelect } from './OptionSelect';
import {
  CUSTOM_RESOLUTION,
  DEVICE_PRESETS,
  PLATFORM_PRESETS,
  RESOLUTION_PRESET_GROUPS,
  type PresetSource,
} from './options';

const FALLBACK: Resolution = { width: 1920, height: 1080 };

/** Presets may be written with "×"; the value always uses "x". */
export const normalizeResolutionText = (text: string) => text.replace('×', 'x');

/** Two positive whole numbers, else 1920 x 1080. */
export function parseResolution(value: string | null | undefined): Resolution {
  const [width, height] = normalizeResolutionText(value ?? '')
    .split('x')
    .map((part) => Number.parseInt(part, 10));
  return width > 0 && height > 0 ? { width, height } : FALLBACK;
}

export const resolutionText = ({ width, height }: Resolution) => `${width}x${height}`;

/** The preset groups; with a maximum, only groups holding at least one preset within it. */
function presetGroups(maxResolution: Resolution | undefined) {
  const fits = (value: string) => {
    if (!maxResolution) return true;
    const { width, height } = parseResolution(value);
    return width <= maxResolution.width && height <= maxResolution.height;
  };
  return RESOLUTION_PRESET_GROUPS.filter((group) => group.presets.some((preset) => fits(preset.value))).map(
    (group) => ({
      label: group.label,
      options: group.presets,
    }),
  );
}

function PresetDialog({
  title,
  sources,
  onPick,
  onClose,
}: {
  title: string;
  sources: readonly PresetSource[];
  onPick: (value: string) => void;
  onClose: () => void;
}) {
  const [selected, setSelected] = useState(sources[0]?.id);
  const source = sources.find((s) => s.id === selected) ?? sources[0];
  return (
    <ModalDialog
      open
      onOpenChange={(open) => !open && onClose()}
      className="flex h-[520px] w-[72vw] overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg outline-none"
    >
      <DialogTitle className="sr-only">{title}</DialogTitle>
      <ul className="w-44 shrink-0 overflow-y-auto border-r p-2">
        {sources.map((s) => (
          <li key={s.id}>
            <button
              type="button"
              aria-pressed={s.id === source?.id}
              className="w-full rounded-md px-3 py-2 text-left text-sm aria-pressed:bg-accent"
              onClick={() => setSelected(s.id)}
            >
              {s.label}
            </button>
          </li>
        ))}
      </ul>
      <div className="grid flex-1 auto-rows-min grid-cols-3 gap-3 overflow-y-auto p-4">
        {source?.presets.map((preset) => (
          <button
            key={preset.value + preset.label}
            type="button"
            className="flex flex-col items-start gap-1 rounded-md border p-3 text-left hover:bg-accent"
            onClick={() => {
              onPick(normalizeResolutionText(preset.value));
              onClose();
            }}
          >
            <span className="text-sm font-medium">{preset.label}</span>
            <span className="text-xs text-muted-foreground">{preset.value.replace('x', '×')}</span>
          </button>
        ))}
      </div>
    </ModalDialog>
  );
}

export interface ResolutionPickerProps extends ControlFrameProps {
  value: string | null | undefined;
  onChange: (value: string) => void;
  maxResolution?: Resolution;
  showDevicePresets?: boolean;
  showPlatformPresets?: boolean;
}

export function ResolutionPicker({
  value,
  onChange,
  maxResolution,
  showDevicePresets,
  showPlatformPresets,
  ...frame
}: ResolutionPickerProps) {
  const { t } = useTranslation('task');
  const id = useId();
  const [locked, setLocked] = useState(true);
  const [dialog, setDialog] = useState<'device' | 'platform' | undefined>();
  const { width, height } = parseResolution(value);
  const ratio = height === 0 ? 16 / 9 : width / height;
  const groups = presetGroups(maxResolution);
  const current = value ? normalizeResolutionText(value) : '';
  const isPreset = groups.some((group) => group.options.some((option) => option.value === current));
  // An empty value means "the source's own size": it stays empty until the user picks one,
  // so a size nobody chose never reaches a job.
  const chosen = Boolean(value);

  const typeWidth = (typed: number) => {
    const w = Math.max(1, Math.round(typed));
    onChange(resolutionText({ width: w, height: locked ? Math.max(1, Math.round(w / ratio)) : height }));
  };
  const typeHeight = (typed: number) => {
    const h = Math.max(1, Math.round(typed));
    onChange(resolutionText({ width: locked ? Math.max(1, Math.round(h * ratio)) : width, height: h }));
  };
  const choosePreset = (chosen: string) =>
    onChange(chosen === CUSTOM_RESOLUTION ? resolutionText(parseResolution(value)) : chosen);

  return (
    <FieldFrame
      label={t('video_advance.resolution')}
      helpText={t('videoCompressor.fields.clarityHelp')}
      {...defined(frame)}
      htmlFor={id}
    >
      <div className="flex min-w-0 items-center gap-1">
        <NumberField
          id={id}
          className="flex-1"
          value={chosen ? width : undefined}
          placeholder={t('settings.video.fields.width')}
          ariaLabel={t('settings.video.fields.width')}
          onValueChange={typeWidth}
        />
        <button
          type="button"
          aria-pressed={locked}
          aria-label={locked ? 'unlink' : 'link'}
          className="rounded-md p-1 hover:bg-accent"
          onClick={() => setLocked((on) => !on)}
        >
          {locked ? <Link2 className="size-4" aria-hidden /> : <Link2Off className="size-4" aria-hidden />}
        </button>
        <NumberField
          className="flex-1"
          value={chosen ? height : undefined}
          placeholder={t('settings.video.fields.height')}
          ariaLabel={t('settings.video.fields.height')}
          onValueChange={typeHeight}
        />
        <OptionSelect
          className="w-40 shrink-0"
          ariaLabel={t('video_advance.resolution')}
          placeholder={t('common.auto')}
          value={!chosen ? undefined : isPreset ? current : CUSTOM_RESOLUTION}
          options={[
            { value: CUSTOM_RESOLUTION, label: t('bizForm.videoResolution.mode.custom', { defaultValue: 'Custom' }) },
          ]}
          groups={groups}
          onSelect={choosePreset}
        />
      </div>
      {(showDevicePresets || showPlatformPresets) && (
        <div className="flex gap-2">
          {showDevicePresets && (
            <button
              type="button"
              className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs"
              onClick={() => setDialog('device')}
            >
              <MonitorSmartphone className="size-3.5" aria-hidden />
              {t('bizForm.videoResolution.byDevice')}
            </button>
          )}
          {showPlatformPresets && (
            <button
              type="button"
              className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs"
              onClick={() => setDialog('platform')}
            >
              <Tv className="size-3.5" aria-hidden />
              {t('bizForm.videoResolution.byPlatform')}
            </button>
          )}
        </div>
      )}
      {dialog && (
        <PresetDialog
          title={t(
            dialog === 'device' ? 'bizForm.videoResolution.byDevice' : 'bizForm.videoResolution.byPlatformShort',
          )}
          sources={dialog === 'device' ? DEVICE_PRESETS : PLATFORM_PRESETS}
          onPick={onChange}
          onClose={() => setDialog(undefined)}
        />
      )}
    </FieldFrame>
  );
}
