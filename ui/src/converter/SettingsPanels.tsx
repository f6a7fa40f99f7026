// The settings beside the format list: audio (the first track), video (rate control,
// resolution, advanced), and image (size, plus the animation's options for GIF). Every change
// goes to the owner as {args: changed fields}.
import { useTranslation } from 'react-i18next';
import {
  getAudioEncoderCapability,
  getAudioFormatEncoders,
  getContainerEncoders,
  getVideoEncoderCapability,
  type FormatCategoryId,
} from '../catalog';
import {
  AudioBitrateSelect,
  AudioEncoderSelect,
  ChannelSelect,
  ColorModeSelect,
  ColorRangeSelect,
  ColorSpaceSelect,
  ColorsField,
  DpiField,
  FrameRateSelect,
  HelpTip,
  LoopCountField,
  QualityField,
  ResolutionPicker,
  SampleRateSelect,
  VideoBitrateModeGroup,
  VideoEncoderSelect,
  parseResolution,
  type BitrateModeValue,
} from '../controls';
import { isAnimatedFormat, sampleRateOffer, type AudioTrack } from './builder';
import type { NormalizedMediaDetails } from '../bridge/types';
import type { PageTaskArgs } from '../tasks/types';

export interface SettingsPanelProps {
  args: PageTaskArgs;
  onArgs: (args: PageTaskArgs) => void;
  /** The entry's source, when the panel edits one entry (the footer's has none). */
  details?: NormalizedMediaDetails | null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

/** A select's value as the track keeps it: a whole number, none for "auto". */
function wholeNumber(value: string | number | undefined): number | undefined {
  if (value === undefined) return undefined;
  const parsed = typeof value === 'number' ? Math.trunc(value) : Number.parseInt(value, 10);
  return Number.isNaN(parsed) ? undefined : parsed;
}

export function AudioSettingsPanel({ args, onArgs, details }: SettingsPanelProps) {
  const { t } = useTranslation('task');
  const tracks = Array.isArray(args.audio_tracks) ? (args.audio_tracks as AudioTrack[]) : [];
  const first = tracks[0];
  if (!first) {
    return (
      <div className="flex flex-col gap-2" data-testid="audio-settings">
        <h3 className="font-medium">{t('settings.audio.title')}</h3>
        <p className="text-sm text-muted-foreground">{t('settings.audio.noAudioTrackAvailable')}</p>
      </div>
    );
  }
  const capability = getAudioEncoderCapability(first.codec);
  const rates = sampleRateOffer(first, details);
  const setTrack = (field: keyof AudioTrack, value: unknown) =>
    onArgs({ audio_tracks: [{ ...first, [field]: value }, ...tracks.slice(1)] });
  return (
    <div className="flex flex-col gap-3" data-testid="audio-settings">
      <AudioEncoderSelect
        value={first.codec}
        allowed={getAudioFormatEncoders(text(args.format))}
        onValueChange={(codec) => setTrack('codec', codec)}
      />
      <ChannelSelect
        value={first.channels}
        allowed={capability?.allowedChannels}
        withAuto
        onValueChange={(channels) => setTrack('channels', wholeNumber(channels))}
      />
      <SampleRateSelect
        value={first.sample_rate}
        max={rates.max}
        values={rates.values}
        onValueChange={(rate) => setTrack('sample_rate', wholeNumber(rate))}
      />
      <AudioBitrateSelect
        value={first.bitrate}
        max={capability?.maxBitrate}
        onValueChange={(rate) => setTrack('bitrate', wholeNumber(rate))}
      />
    </div>
  );
}

export function VideoSettingsPanel({ args, onArgs }: SettingsPanelProps) {
  const { t } = useTranslation('task');
  const container = getContainerEncoders(text(args.format));
  const capability = getVideoEncoderCapability(text(args.video_encoder));
  if (!container || !capability) {
    return (
      <p className="text-sm text-muted-foreground" data-testid="video-settings-missing">
        {t('video_advance.missing', { defaultValue: 'format or encoder is not set' })}
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-4" data-testid="video-settings">
      <VideoBitrateModeGroup
        value={args as BitrateModeValue}
        modes={capability.rateControls}
        onChange={(patch) => onArgs({ ...patch })}
      />
      <ResolutionPicker
        value={text(args.resolution)}
        onChange={(resolution) => onArgs({ resolution })}
        showDevicePresets
        showPlatformPresets
      />
      <fieldset className="flex flex-col gap-3 rounded-md border p-3">
        <legend className="px-1 text-sm font-medium">{t('bizForm.videoSettings.mode.advanced')}</legend>
        <VideoEncoderSelect
          value={text(args.video_encoder)}
          allowed={container.videoEncoders}
          onValueChange={(video_encoder) => onArgs({ video_encoder })}
        />
        <FrameRateSelect
          value={text(args.frame_rate) ?? number(args.frame_rate)}
          max={capability.maxFrameRate}
          onValueChange={(frame_rate) => onArgs({ frame_rate })}
        />
        <ColorSpaceSelect
          value={text(args.color_space)}
          allowed={capability.colorSpaces}
          onValueChange={(color_space) => onArgs({ color_space })}
        />
        <ColorRangeSelect
          value={text(args.color_range)}
          allowed={capability.colorRanges}
          onValueChange={(color_range) => onArgs({ color_range })}
        />
      </fieldset>
    </div>
  );
}

const GIF_SWITCHES = ['preserve_transparency', 'preserve_extensions', 'sharpen', 'denoise'] as const;
const SWITCH_KEYS: Record<(typeof GIF_SWITCHES)[number], string> = {
  preserve_transparency: 'preserveTransparency',
  preserve_extensions: 'preserveExtensions',
  sharpen: 'sharpen',
  denoise: 'denoise',
};

function sizeOf(args: PageTaskArgs): string | undefined {
  const width = number(args.width);
  const height = number(args.height);
  return width !== undefined && height !== undefined ? `${width}x${height}` : undefined;
}

/** "auto" leaves the size to the source; anything else sets both numbers. */
function sizeChange(value: string): PageTaskArgs {
  if (value === 'auto') return { width: undefined, height: undefined };
  const { width, height } = parseResolution(value);
  return { width, height };
}

export function ImageSettingsPanel({ args, onArgs }: SettingsPanelProps) {
  const { t } = useTranslation('task');
  const size = sizeOf(args);
  if (!isAnimatedFormat(args.format)) {
    return (
      <div className="flex flex-col gap-3" data-testid="image-settings">
        <ResolutionPicker
          label={t('settings.image.fields.resolution')}
          helpText={t('settings.image.fields.resolutionHelp')}
          value={size ?? 'auto'}
          onChange={(value) => onArgs(sizeChange(value))}
        />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3" data-testid="gif-settings">
      <ResolutionPicker
        label={t('settings.image.fields.resolution')}
        helpText={t('settings.image.fields.resolutionHelp')}
        value={size ?? '1920x1080'}
        onChange={(value) => onArgs(sizeChange(value))}
      />
      <QualityField value={number(args.quality)} onValueChange={(quality) => onArgs({ quality })} />
      <FrameRateSelect
        label={t('settings.gif.fields.frameRate')}
        helpText={t('settings.gif.fields.frameRateHelp')}
        value={text(args.frame_rate) ?? number(args.frame_rate)}
        onValueChange={(frame_rate) => onArgs({ frame_rate })}
      />
      <LoopCountField value={number(args.loop_count)} onValueChange={(loop_count) => onArgs({ loop_count })} />
      <ColorsField value={number(args.colors)} onValueChange={(colors) => onArgs({ colors })} />
      <DpiField value={number(args.dpi)} onValueChange={(dpi) => onArgs({ dpi })} />
      <ColorModeSelect
        label={t('settings.gif.fields.colorMode')}
        helpText={t('settings.gif.fields.colorModeHelp')}
        value={text(args.color_mode)}
        onValueChange={(color_mode) => onArgs({ color_mode })}
      />
      {GIF_SWITCHES.map((key) => (
        <label key={key} className="flex items-center gap-2 text-sm">
          <input
            type="checkbox"
            name={key}
            checked={args[key] === true}
            onChange={(e) => onArgs({ [key]: e.target.checked })}
          />
          {t(`settings.gif.fields.${SWITCH_KEYS[key]}`)}
          <HelpTip text={t(`settings.gif.fields.${SWITCH_KEYS[key]}Help`)} />
        </label>
      ))}
    </div>
  );
}

export function CategorySettingsPanel({
  category,
  ...props
}: SettingsPanelProps & { category: FormatCategoryId | undefined }) {
  if (category === 'audio') return <AudioSettingsPanel {...props} />;
  if (category === 'video') return <VideoSettingsPanel {...props} />;
  if (category === 'image') return <ImageSettingsPanel {...props} />;
  return <p className="text-sm text-muted-foreground">not implemented</p>;
}
