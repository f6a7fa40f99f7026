// The settings of one compressor entry, one dialog per kind. Every change is merged into the
// entry's arguments; the ratio sliders re-plan, and an audio entry's format, codec or ratio
// rebuilds its arguments from the source.
import { useId, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  TARGET_CATALOG,
  targetFormatsOfCategory,
  getAudioEncoderCapability,
  getAudioFormatEncoders,
  getContainerEncoders,
  getVideoEncoderCapability,
} from '../catalog';
import {
  AudioBitDepthSelect,
  AudioBitrateSelect,
  AudioEncoderSelect,
  ChannelSelect,
  ColorDepthSelect,
  ColorModeSelect,
  ColorsField,
  DpiField,
  FieldFrame,
  FrameRateSelect,
  GopSelect,
  OptionSelect,
  PresetSelect,
  QualityField,
  readControlNumber,
  SampleRateSelect,
  VideoBitrateModeGroup,
  VideoEncoderSelect,
  withoutAuto,
  type BitrateModePatch,
} from '../controls';
import { useCompressorStore } from './compressorStore';
import type { TaskItem } from '../tasks/types';
import { buildAudioEntry, replanImageRatio, replanVideoRatio } from './builders';
import { RatioSlider, SettingsDialog, SizeEstimateLine } from './SettingsDialog';
import { sizeEstimateText } from './summary';
import type { PageTaskArgs } from '../tasks/types';

type Args = PageTaskArgs;

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const num = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
const whole = (value: string | undefined) => readControlNumber(value, true);
const wholeOrNothing = (value: string | undefined) => (withoutAuto(value) === undefined ? undefined : whole(value));

function useMergeArgs(task: TaskItem): (change: Args) => void {
  const updateTaskById = useCompressorStore((s) => s.updateTaskById);
  return (change) => updateTaskById(task.id, { args: change });
}

function FormatSelect({
  label,
  helpText,
  category,
  value,
  fallback,
  onSelect,
}: {
  label: string;
  helpText?: string;
  category: 'audio' | 'video';
  value: string | undefined;
  fallback?: string;
  onSelect: (format: string) => void;
}) {
  const id = useId();
  const ids: readonly string[] = targetFormatsOfCategory(category);
  const options = TARGET_CATALOG.filter((entry) => ids.includes(entry.id)).map((entry) => ({
    value: entry.id,
    label: entry.label,
  }));
  return (
    <FieldFrame label={label} helpText={helpText} htmlFor={id}>
      <OptionSelect id={id} ariaLabel={label} value={value ?? fallback} options={options} onSelect={onSelect} />
    </FieldFrame>
  );
}

function Advanced({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 border-t pt-3">
      <h3 className="text-sm font-semibold">{title}</h3>
      <p className="text-xs opacity-70">{description}</p>
      {children}
    </section>
  );
}

function Check({
  label,
  name,
  checked,
  onChange,
}: {
  label: string;
  name: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" name={name} checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}

/** A decimal number, or nothing while blank. */
function DecimalField({
  label,
  name,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  name: string;
  placeholder: string;
  value: number | undefined;
  onChange: (value: number | undefined) => void;
}) {
  return (
    <label className="flex items-center justify-between gap-3 text-sm">
      {label}
      <input
        type="number"
        step="any"
        name={name}
        placeholder={placeholder}
        value={value ?? ''}
        onChange={(event) => {
          const typed = event.target.value.trim();
          if (typed === '') onChange(undefined);
          else if (Number.isFinite(Number(typed))) onChange(Number(typed));
        }}
        className="w-28 rounded border px-2 py-1"
      />
    </label>
  );
}

export function VideoCompressorSettings({ task }: { task: TaskItem }) {
  const { t } = useTranslation('task');
  const merge = useMergeArgs(task);
  const { args } = task;
  const codec = text(args.codec);
  const row = getVideoEncoderCapability(codec);
  const min = row?.minBitrate || 100;
  const max = row?.maxBitrate || 50000;
  // The group names the video bit rate `video_bitrate`; this record calls it `bitrate`.
  const modeChange = (patch: BitrateModePatch) => {
    const { video_bitrate, ...rest } = patch;
    merge(Object.hasOwn(patch, 'video_bitrate') ? { ...rest, bitrate: video_bitrate } : rest);
  };
  return (
    <SettingsDialog
      title={t('videoCompressor.title')}
      closeLabel={t('videoCompressor.actions.close')}
      testId="entry-settings"
    >
      <RatioSlider
        label={t('footer.quality')}
        value={num(args.ratio) ?? 50}
        testId="entry-ratio"
        onChange={(v) => merge(replanVideoRatio(task, v))}
      />
      <SizeEstimateLine estimate={sizeEstimateText(task)} />
      <VideoBitrateModeGroup
        value={{
          rc_mode: text(args.rc_mode),
          crf: num(args.crf),
          video_bitrate: num(args.bitrate),
          min_bitrate: num(args.min_bitrate),
          max_bitrate: num(args.max_bitrate),
        }}
        placeholder={`${t('common.auto')} (${min}-${max})`}
        modes={row?.rateControls}
        onChange={modeChange}
      />
      <FrameRateSelect
        value={text(args.frame_rate)}
        max={row?.maxFrameRate}
        onValueChange={(rate) => merge({ frame_rate: rate })}
      />
      <GopSelect
        value={num(args.keyframe_interval)}
        options={row?.gopOptions}
        onValueChange={(gop) => merge({ keyframe_interval: wholeOrNothing(gop) })}
      />
      <ColorDepthSelect
        value={num(args.color_depth)}
        allowed={row?.colorDepths}
        onValueChange={(depth) => merge({ color_depth: wholeOrNothing(depth) })}
      />
      <PresetSelect value={text(args.preset)} onValueChange={(preset) => merge({ preset: withoutAuto(preset) })} />
      <Check
        label={t('videoCompressor.fields.removeAudio')}
        name="remove_audio"
        checked={args.remove_audio === true}
        onChange={(on) => merge({ remove_audio: on })}
      />
      <Advanced title={t('videoCompressor.advanced.title')} description={t('videoCompressor.advanced.description')}>
        <FormatSelect
          label={t('bizForm.videoFormat.label')}
          category="video"
          value={text(args.format)}
          onSelect={(format) => merge({ format })}
        />
        <VideoEncoderSelect
          value={codec}
          allowed={getContainerEncoders(text(args.format))?.videoEncoders}
          onValueChange={(chosen) => merge({ codec: chosen })}
        />
      </Advanced>
    </SettingsDialog>
  );
}

export function AudioCompressorSettings({ task }: { task: TaskItem }) {
  const { t } = useTranslation('task');
  const updateTaskById = useCompressorStore((s) => s.updateTaskById);
  const { args } = task;
  const format = text(args.format);
  const codec = text(args.codec);
  const row = getAudioEncoderCapability(codec);
  const change = (patch: Args) => {
    const replans = ['format', 'codec', 'ratio'].some((key) => Object.hasOwn(patch, key));
    if (!replans || !task.mediaDetails) {
      updateTaskById(task.id, { args: patch });
      return;
    }
    const changed = { ...task, args: { ...args, ...patch } };
    const override = { format: text(patch.format), codec: text(patch.codec) };
    updateTaskById(task.id, { args: buildAudioEntry(changed, task.mediaDetails, override).args });
  };
  return (
    <SettingsDialog
      title={t('audioCompressor.title')}
      description={t('audioCompressor.description')}
      closeLabel={t('audioCompressor.actions.close')}
      testId="entry-settings"
    >
      <RatioSlider
        label={t('footer.quality')}
        value={num(args.ratio) ?? 50}
        testId="entry-ratio"
        onChange={(ratio) => change({ ratio })}
      />
      <SizeEstimateLine estimate={sizeEstimateText(task)} />
      <SampleRateSelect
        value={num(args.sample_rate)}
        max={row?.maxSampleRate}
        onValueChange={(rate) => change({ sample_rate: whole(rate) })}
      />
      <AudioBitrateSelect
        value={num(args.bitrate)}
        max={row?.maxBitrate}
        onValueChange={(rate) => change({ bitrate: whole(rate) })}
      />
      <ChannelSelect
        value={num(args.channels)}
        allowed={row?.allowedChannels}
        onValueChange={(channels) => change({ channels })}
      />
      <AudioBitDepthSelect
        value={num(args.bit_depth)}
        allowed={row?.allowedBitDepths}
        autoLabel={t('common.auto')}
        onValueChange={(depth) => change({ bit_depth: wholeOrNothing(depth) })}
      />
      <DecimalField
        label={t('audioCompressor.fields.silenceThreshold')}
        name="silence_threshold"
        placeholder="-50"
        value={num(args.silence_threshold)}
        onChange={(v) => change({ silence_threshold: v })}
      />
      <DecimalField
        label={t('audioCompressor.fields.volumeGain')}
        name="volume_gain"
        placeholder="0"
        value={num(args.volume_gain)}
        onChange={(v) => change({ volume_gain: v })}
      />
      <Check
        label={t('audioCompressor.fields.removeSilence')}
        name="remove_silence"
        checked={args.remove_silence === true}
        onChange={(on) => change({ remove_silence: on })}
      />
      <Advanced title={t('audioCompressor.advanced.title')} description={t('audioCompressor.advanced.description')}>
        <FormatSelect
          label={t('settings.audio.fields.format')}
          helpText={t('settings.audio.fields.formatHelp')}
          category="audio"
          value={format}
          fallback="mp3"
          onSelect={(chosen) => change({ format: chosen })}
        />
        <AudioEncoderSelect
          value={codec}
          allowed={getAudioFormatEncoders(format)}
          onValueChange={(chosen) => change({ codec: chosen })}
        />
      </Advanced>
    </SettingsDialog>
  );
}

export function ImageCompressorSettings({ task }: { task: TaskItem }) {
  const { t } = useTranslation('task');
  const merge = useMergeArgs(task);
  const { args } = task;
  const gif = task.fileType === 'gif' || args.format === 'gif';
  return (
    <SettingsDialog
      title={t('imageCompressor.title')}
      description={t('imageCompressor.description')}
      closeLabel={t('imageCompressor.actions.close')}
      testId="entry-settings"
    >
      <RatioSlider
        label={t('footer.quality')}
        value={num(args.ratio) ?? num(args.quality) ?? 50}
        testId="entry-ratio"
        onChange={(v) => merge(replanImageRatio(task, v))}
      />
      <SizeEstimateLine estimate={sizeEstimateText(task)} />
      <ColorModeSelect value={text(args.color_mode)} onValueChange={(mode) => merge({ color_mode: mode })} />
      {gif ? (
        <>
          <QualityField value={num(args.quality)} onValueChange={(quality) => merge({ quality })} />
          <FrameRateSelect
            label={t('settings.gif.fields.frameRate')}
            value={text(args.frame_rate)}
            onValueChange={(rate) => merge({ frame_rate: rate })}
          />
          <ColorsField value={num(args.colors)} onValueChange={(colors) => merge({ colors })} />
        </>
      ) : null}
      <DpiField value={num(args.dpi)} onValueChange={(dpi) => merge({ dpi })} />
      <Check
        label={t('imageCompressor.fields.stripMetadata')}
        name="strip_metadata"
        checked={args.strip_metadata !== false}
        onChange={(on) => merge({ strip_metadata: on })}
      />
      <Check
        label={t('imageCompressor.fields.keepTransparency')}
        name="keep_transparency"
        checked={args.keep_transparency !== false}
        onChange={(on) => merge({ keep_transparency: on })}
      />
      <Check
        label={t('imageCompressor.fields.cropWhitespace')}
        name="crop_whitespace"
        checked={args.crop_whitespace === true}
        onChange={(on) => merge({ crop_whitespace: on })}
      />
    </SettingsDialog>
  );
}

/** The settings dialog of the entry's kind. */
export function EntrySettings({ task }: { task: TaskItem }) {
  if (task.fileType === 'video') return <VideoCompressorSettings task={task} />;
  if (task.fileType === 'audio') return <AudioCompressorSettings task={task} />;
  return <ImageCompressorSettings task={task} />;
}
