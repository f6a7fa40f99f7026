// "Clarity": constant bit rate, variable bit rate or constant rate factor, with the bit rate
// or quality level that goes with the mode.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { CrfSelect } from './encodingSelects';
import { defined, FieldFrame, type ControlFrameProps } from './FieldFrame';
import { CRF_OPTIONS } from './options';
import { readControlNumber, VideoBitrateSelect } from './valueControls';

export type RateControlMode = 'cbr' | 'vbr' | 'crf';
export const RATE_CONTROL_MODES: readonly RateControlMode[] = ['cbr', 'vbr', 'crf'];

type BitrateValue = number | string | null | undefined;

export interface BitrateModeValue {
  rc_mode?: string | null;
  crf?: number | null;
  video_bitrate?: BitrateValue;
  min_bitrate?: BitrateValue;
  max_bitrate?: BitrateValue;
}

/** A change; keys set to `undefined` are to be removed from the owner's record. */
export interface BitrateModePatch {
  rc_mode?: RateControlMode;
  crf?: number;
  video_bitrate?: number;
  min_bitrate?: number;
  max_bitrate?: number;
}

export function rateControlMode(value: BitrateModeValue): RateControlMode {
  const mode = typeof value.rc_mode === 'string' ? value.rc_mode.toLowerCase() : '';
  if ((RATE_CONTROL_MODES as readonly string[]).includes(mode)) return mode as RateControlMode;
  return typeof value.crf === 'number' ? 'crf' : 'vbr';
}

const present = (value: BitrateValue) => value !== undefined && value !== null && value !== '';

/** `video_bitrate`, else `max_bitrate`, else `min_bitrate`. */
export function currentBitrate(value: BitrateModeValue): BitrateValue {
  return [value.video_bitrate, value.max_bitrate, value.min_bitrate].find(present);
}

const FIRST_CRF = Number.parseInt(CRF_OPTIONS[0].value, 10);

/** What choosing a mode reports. */
export function modeChange(mode: RateControlMode, value: BitrateModeValue): BitrateModePatch {
  if (mode === 'cbr') {
    const bitrate = readControlNumber(currentBitrate(value), true);
    return { rc_mode: 'cbr', crf: undefined, min_bitrate: bitrate, max_bitrate: bitrate };
  }
  if (mode === 'vbr') return { rc_mode: 'vbr', crf: undefined, min_bitrate: undefined, max_bitrate: undefined };
  return { rc_mode: 'crf', min_bitrate: undefined, max_bitrate: undefined, crf: FIRST_CRF };
}

export interface VideoBitrateModeGroupProps extends ControlFrameProps {
  value: BitrateModeValue;
  onChange: (patch: BitrateModePatch) => void;
  /** The modes the encoder honours (all when absent). */
  modes?: readonly RateControlMode[];
}

/** The mode shown: the value's own, or the first offered when the encoder lacks it. */
export function offeredMode(
  value: BitrateModeValue,
  modes: readonly RateControlMode[] = RATE_CONTROL_MODES,
): RateControlMode {
  const mode = rateControlMode(value);
  return modes.length === 0 || modes.includes(mode) ? mode : modes[0];
}

export function VideoBitrateModeGroup({ value, onChange, placeholder, modes, ...frame }: VideoBitrateModeGroupProps) {
  const { t } = useTranslation('task');
  const name = useId();
  const offered = modes && modes.length > 0 ? modes : RATE_CONTROL_MODES;
  const mode = offeredMode(value, offered);
  const bitrate = currentBitrate(value);
  return (
    <FieldFrame
      label={t('videoSimpleSettings.clarity')}
      helpText={t('videoCompressor.fields.clarityHelp')}
      {...defined(frame)}
    >
      <div role="radiogroup" aria-label={frame.label ?? t('videoSimpleSettings.clarity')} className="flex gap-4">
        {offered.map((option) => (
          <label key={option} className="flex items-center gap-1.5 text-sm">
            <input
              type="radio"
              name={name}
              value={option}
              checked={mode === option}
              onChange={() => onChange(modeChange(option, value))}
            />
            {t(`videoSimpleSettings.mode.${option}`)}
          </label>
        ))}
      </div>
      <p className="text-xs text-muted-foreground">{t(`videoSimpleSettings.modeHelp.${mode}`)}</p>
      {mode === 'crf' ? (
        <CrfSelect
          value={value.crf}
          onValueChange={(crf) =>
            onChange({
              crf,
              min_bitrate: undefined,
              max_bitrate: undefined,
              rc_mode: crf === undefined ? undefined : 'crf',
            })
          }
        />
      ) : (
        <VideoBitrateSelect
          hideLabel
          value={present(bitrate) ? String(bitrate) : undefined}
          placeholder={placeholder}
          onValueChange={(text) => {
            const chosen = readControlNumber(text, true);
            const pinned = mode === 'cbr' ? chosen : undefined;
            onChange({
              video_bitrate: chosen,
              crf: undefined,
              rc_mode: mode,
              min_bitrate: pinned,
              max_bitrate: pinned,
            });
          }}
        />
      )}
    </FieldFrame>
  );
}
