// How a probed file becomes a compressor entry: the video, audio and image builders that
// derive the job's arguments from the source and the entry's ratio, and the re-plans the
// footer slider and the settings dialogs make.
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { catalogFormatOf, getAudioFormatEncoders, getContainerEncoders, sourceContainerRow } from '../catalog';
import { compressorEntryAsVideo, probedKind } from '../intake/entries';
import { fileStem } from '../lib/path';
import {
  planAudioCompression,
  planImageCompression,
  planVideoCompression,
  readFrameRate,
  readNumber,
  roundHalfUp,
  scoreAudioCompression,
  scoreVideoCompression,
  type AudioSourceHints,
  type PlannedAudioTrack,
  type VideoSourceHints,
} from '../planners';
import { useSettingsStore } from '../stores/useSettingsStore';
import type { TaskArgs, TaskItem, TaskPatch } from '../tasks/types';
import type { PageTaskArgs } from '../tasks/types';

type Args = PageTaskArgs;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const ratioOr = (args: Args, fallback: number): number => (typeof args.ratio === 'number' ? args.ratio : fallback);
/** A probe's null means "not known": absent from what the page sends. */
const known = <T>(value: T | null | undefined): T | undefined => (value === null ? undefined : value);

const firstStream = (details: NormalizedMediaDetails, type: string): MediaStreamInfo | undefined =>
  (details.streams ?? []).find((stream) => stream.codec_type === type);

const kbitsOf = (bitRate: number | null | undefined): number | undefined =>
  typeof bitRate === 'number' && bitRate > 0 ? Math.max(1, roundHalfUp(bitRate / 1000)) : undefined;

const containerVideoEncoders = (format: string): readonly string[] => getContainerEncoders(format)?.videoEncoders ?? [];
const audioFormatEncoders = (format: string): readonly string[] => getAudioFormatEncoders(format) ?? [];

// Probed codec names as the encoder names of the capability tables.
const VIDEO_CODEC_NAMES: Record<string, string> = {
  h264: 'h264',
  avc: 'h264',
  hevc: 'h265',
  h265: 'h265',
  vp9: 'libvpx-vp9',
  av1: 'libaom-av1',
  mpeg4: 'mpeg4',
  mpeg2video: 'mpeg2video',
  mjpeg: 'mjpeg',
  prores: 'prores_ks',
  prores_ks: 'prores_ks',
  libxvid: 'libxvid',
  xvid: 'libxvid',
};
const AUDIO_CODEC_NAMES: Record<string, string> = { mp3: 'libmp3lame', opus: 'libopus', vorbis: 'libvorbis' };

const mappedName = (table: Record<string, string>, name: string | null | undefined): string => {
  const lower = (name ?? '').toLowerCase();
  return Object.hasOwn(table, lower) ? table[lower] : lower;
};

export interface SourceVideo {
  codec: string;
  /** kbit/s */
  bitrate?: number;
  frameRate?: number;
  keyframeInterval?: number;
  resolution?: string;
}

const FALLBACK_AUDIO_KBITS = 128;

/**
 * The picture's true bit rate in kbit/s: the stream's, else (WebM and Matroska streams carry
 * none) the file's size over its length less the sound, so a plan never starts from a tier
 * table far above what the file holds.
 */
function videoKbits(details: NormalizedMediaDetails, stream: MediaStreamInfo | undefined): number | undefined {
  const own = kbitsOf(stream?.bit_rate);
  if (own !== undefined || !stream) return own;
  const { size, duration } = details;
  if (typeof size !== 'number' || typeof duration !== 'number' || !(size > 0) || !(duration > 0)) return undefined;
  const total = (size * 8) / duration / 1000;
  const audio = (details.streams ?? [])
    .filter((s) => s.codec_type === 'audio')
    .reduce((sum, s) => sum + (kbitsOf(s.bit_rate) ?? FALLBACK_AUDIO_KBITS), 0);
  // Unknown sound is guessed; the picture keeps at least a tenth of the whole.
  return Math.max(1, roundHalfUp(Math.max(total - audio, total * 0.1)));
}

/** What the video builder reads of the first video stream. */
export function sourceVideoOf(details: NormalizedMediaDetails): SourceVideo {
  const stream = firstStream(details, 'video');
  const rate = readFrameRate(stream?.frame_rate);
  const frameRate = rate > 0 ? rate : undefined;
  return {
    codec: mappedName(VIDEO_CODEC_NAMES, stream?.codec_name),
    bitrate: videoKbits(details, stream),
    frameRate,
    keyframeInterval: frameRate !== undefined ? Math.max(1, roundHalfUp(2 * frameRate)) : undefined,
    resolution: stream?.width && stream?.height ? `${stream.width}x${stream.height}` : undefined,
  };
}

/** One track per audio stream of the source, at the source's own rates. */
export function sourceAudioTracks(details: NormalizedMediaDetails, codec?: string): PlannedAudioTrack[] {
  return (details.streams ?? [])
    .filter((stream) => stream.codec_type === 'audio')
    .map((stream) => ({
      source_stream_index: stream.index,
      ...(codec !== undefined ? { codec } : {}),
      bitrate: kbitsOf(stream.bit_rate) ?? 128,
      sample_rate: typeof stream.sample_rate === 'number' && stream.sample_rate > 0 ? stream.sample_rate : 32000,
      channels: known(stream.channels),
      bit_depth: known(stream.bit_depth),
    }));
}

const videoHints = (source: SourceVideo): VideoSourceHints => ({
  sourceCodec: source.codec,
  sourceBitrate: source.bitrate,
  sourceFrameRate: source.frameRate,
  sourceKeyframeInterval: source.keyframeInterval,
});

function plannedTracksOf(
  details: NormalizedMediaDetails,
  planned: readonly PlannedAudioTrack[],
  codec?: string,
): PlannedAudioTrack[] {
  const own = sourceAudioTracks(details, codec);
  return own.map((track, i) => ({ ...track, bitrate: planned[i]?.bitrate ?? track.bitrate }));
}

/** The frame rate the user picked for the entry, if any (the builders set none of their own). */
const userFrameRate = (args: Args): string | undefined => text(args.frame_rate) || undefined;

export function buildVideoEntry(entry: TaskItem, details: NormalizedMediaDetails): TaskPatch {
  const outputTitle = details.title || fileStem(entry.args.input_path);
  const ratio = ratioOr(entry.args, 20);
  const { recommendedFormat } = scoreVideoCompression(details);
  const ownFormat = sourceContainerRow(details.format || details.extension);
  const format = ownFormat ?? (text(entry.args.format) || recommendedFormat);
  const source = sourceVideoOf(details);
  const { patch } = planVideoCompression({
    ratio,
    format,
    audioTracks: sourceAudioTracks(details),
    hints: videoHints(source),
  });
  // The plan's frame rate is left out: without the user's own pick the job keeps the
  // source's stamps, so a variable-rate recording keeps every frame where it was.
  const { codec: plannedCodec, frame_rate: _plannedRate, ...planned } = patch;
  const allowed = containerVideoEncoders(format);
  const codec = [source.codec, plannedCodec].find((name) => allowed.includes(name)) ?? allowed[0] ?? entry.args.codec;
  const args: TaskArgs = {
    ...entry.args,
    ...planned,
    task_id: entry.id,
    format,
    input_path: entry.args.input_path,
    ratio,
    resolution: source.resolution,
    frame_rate: userFrameRate(entry.args),
    codec,
    // Each track at the planned rate: the source's own rate is what made files grow.
    audio_tracks: plannedTracksOf(details, planned.audio_tracks, getContainerEncoders(format)?.audioEncoders[0]),
  };
  return { mediaDetails: details, args, fileType: 'video', taskType: 'compress-video', outputTitle };
}

export interface AudioOverride {
  format?: string;
  codec?: string;
}

function audioFormatOf(entry: TaskItem, details: NormalizedMediaDetails, override: AudioOverride): string {
  const hasRow = (format: string) => format !== '' && getAudioFormatEncoders(format) !== undefined;
  const sourceFormat = catalogFormatOf(details.format) ?? details.format ?? '';
  const wanted = override.format ?? text(entry.args.format);
  if (!entry.mediaDetails && hasRow(sourceFormat)) return sourceFormat;
  if (hasRow(wanted)) return wanted;
  if (hasRow(sourceFormat)) return sourceFormat;
  return scoreAudioCompression(details).recommendedFormat;
}

export function buildAudioEntry(
  entry: TaskItem,
  details: NormalizedMediaDetails,
  override: AudioOverride = {},
): TaskPatch {
  const firstBuild = !entry.mediaDetails;
  const ratio = ratioOr(entry.args, 50);
  const stream = firstStream(details, 'audio');
  const format = audioFormatOf(entry, details, override);
  const sourceCodec = mappedName(AUDIO_CODEC_NAMES, stream?.codec_name);
  const chosenCodec = override.codec ?? (text(entry.args.codec) || undefined);

  let hints: AudioSourceHints | undefined;
  // The source's spelling of its own format (".oga" is "ogg") keeps its hints: without them
  // a 64 kbit/s file is planned from the tier table, well above its own rate.
  const sourceFormat = catalogFormatOf(details.format) ?? details.format;
  if (format === sourceFormat && getAudioFormatEncoders(format)) {
    const bitRate = known(stream?.bit_rate);
    hints = {
      sourceCodec: chosenCodec ?? sourceCodec,
      sourceBitrate: typeof bitRate === 'number' ? bitRate / 1000 : undefined,
      sampleRate: known(stream?.sample_rate),
      channels: known(stream?.channels),
      bitDepth: known(stream?.bit_depth) ?? known(stream?.bits_per_sample),
    };
  } else if (chosenCodec) {
    hints = { sourceCodec: chosenCodec };
  }
  const { patch } = planAudioCompression({ ratio, format, hints });

  const allowed = audioFormatEncoders(format);
  const candidates = [chosenCodec, firstBuild ? sourceCodec : undefined, patch.codec];
  const codec = candidates.find((name) => name !== undefined && allowed.includes(name)) ?? allowed[0] ?? patch.codec;
  const args: TaskArgs = {
    ...entry.args,
    ...patch,
    task_id: entry.id,
    format,
    input_path: entry.args.input_path,
    ratio,
    output_path: text(entry.args.output_path),
    codec,
  };
  return { mediaDetails: details, args, fileType: 'audio', taskType: 'compress-audio', outputTitle: details.title };
}

const wholePercent = (value: unknown): number | undefined => {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : undefined;
  return number !== undefined && Number.isInteger(number) && number >= 1 && number <= 100 ? number : undefined;
};

/** The quality the source was saved with, when its tags tell. */
export function sourceImageQuality(details: NormalizedMediaDetails): number | undefined {
  const tags = details.tags ?? {};
  return wholePercent(tags.quality) ?? wholePercent(tags['exif.JPEGInterchangeFormatLength']);
}

/** The colour mode of the first stream's pixel format, else of its tags, else the container's. */
export function sourceColorMode(details: NormalizedMediaDetails): string | undefined {
  const pixelFormat = (details.streams?.[0]?.pix_fmt ?? '').toLowerCase();
  if (pixelFormat.includes('gray') || pixelFormat.includes('ya')) return 'Gray';
  if (['rgba', 'argb', 'bgra'].some((name) => pixelFormat.includes(name))) return 'RGBA';
  if (pixelFormat.includes('cmyk')) return 'CMYK';
  if (pixelFormat.includes('rgb')) return 'RGB';
  const streamTags = details.stream_tags?.[0] ?? {};
  const tags = details.tags ?? {};
  const tagged = streamTags.color_mode ?? streamTags.colormode ?? tags.color_mode ?? tags.colormode;
  return tagged?.trim() || undefined;
}

/** DPI from the `dpi_x` tag, else `dpi_y`, of the container or else the first stream. */
export function sourceDpi(details: NormalizedMediaDetails): number | undefined {
  for (const tags of [details.tags ?? {}, details.stream_tags?.[0] ?? {}]) {
    const dpi = readNumber(tags.dpi_x) ?? readNumber(tags.dpi_y);
    if (dpi !== undefined && Number.isFinite(dpi)) return roundHalfUp(dpi);
  }
  return undefined;
}

export function buildImageEntry(entry: TaskItem, details: NormalizedMediaDetails): TaskPatch {
  const own = entry.args;
  const title = entry.outputTitle || details.title || fileStem(own.input_path) || 'output';
  const folder = useSettingsStore.getState().getOutputDir(own.input_path);
  const format = text(own.format) || details.extension || 'jpg';
  const ratio = ratioOr(own, 50);
  const { patch } = planImageCompression({ ratio, format });
  const stream = details.streams?.[0];
  const args: TaskArgs = {
    ...own,
    ...patch,
    task_id: entry.id,
    format,
    input_path: own.input_path,
    ratio,
    width: own.width ?? known(stream?.width),
    height: own.height ?? known(stream?.height),
    quality: own.quality ?? sourceImageQuality(details) ?? patch.quality,
    color_mode: own.color_mode ?? sourceColorMode(details) ?? patch.color_mode,
    dpi: own.dpi ?? sourceDpi(details) ?? patch.dpi,
    frame_rate: known(stream?.frame_rate),
    output_path: `${folder}/${title}.${format}`,
  };
  return { mediaDetails: details, args, fileType: 'image', taskType: 'compress-image', outputTitle: details.title };
}

/**
 * The probing pass's builder: by file type, GIF files as images. A file taken as sound by its
 * extension whose probe finds moving pictures (a Theora ".ogg") is compressed as a video.
 */
export function buildCompressorEntry(entry: TaskItem, details: NormalizedMediaDetails): TaskPatch {
  if (entry.fileType === 'audio' && probedKind(details) === 'video')
    return buildVideoEntry(compressorEntryAsVideo(entry), details);
  if (entry.fileType === 'audio') return buildAudioEntry(entry, details);
  if (entry.fileType === 'video') return buildVideoEntry(entry, details);
  return buildImageEntry(entry, details);
}

const isPicture = (entry: TaskItem) => entry.fileType === 'image' || entry.fileType === 'gif';

/** The footer slider's value: the quality while the list holds a picture, else the ratio. */
export function footerRatio(tasks: TaskItem[], config: Args): number {
  const shown = tasks.some(isPicture) ? (config.quality ?? config.ratio) : config.ratio;
  return typeof shown === 'number' ? shown : 50;
}

/** The fields the footer slider at `ratio` sets on an entry before it is rebuilt. */
function footerFields(entry: TaskItem, ratio: number): Args {
  if (entry.fileType === 'audio') return { ratio };
  if (isPicture(entry)) return { ratio, quality: ratio };
  return { ratio, format: text(entry.args.format) || entry.mediaDetails?.extension || 'mp4' };
}

/** An entry after the footer slider moved to `ratio`: probed entries are rebuilt. */
export function replanAtRatio(entry: TaskItem, ratio: number): TaskPatch {
  const args = { ...entry.args, ...footerFields(entry, ratio) };
  const moved = { ...entry, args };
  return entry.mediaDetails ? buildCompressorEntry(moved, entry.mediaDetails) : { args };
}

const sliderRatio = (value: number) => Math.min(100, Math.max(10, roundHalfUp(value)));

/**
 * The video dialog's ratio slider re-plans from the source again (its bit rate, frame rate
 * and audio streams), with the entry's codec as the wish, so moving it back and forth gives
 * the same plan each time.
 */
export function replanVideoRatio(entry: TaskItem, value: number): Args {
  const ratio = sliderRatio(value);
  const details = entry.mediaDetails;
  const format = text(entry.args.format);
  const source = details ? sourceVideoOf(details) : undefined;
  const hints: VideoSourceHints = {
    ...(source ? videoHints(source) : {}),
    sourceCodec: text(entry.args.codec) || source?.codec,
  };
  const audioEncoder = getContainerEncoders(format)?.audioEncoders[0];
  const audioTracks = details ? sourceAudioTracks(details, audioEncoder) : undefined;
  const { frame_rate: _plannedRate, ...planned } = planVideoCompression({ ratio, format, audioTracks, hints }).patch;
  return { ...planned, ratio };
}

export function replanImageRatio(entry: TaskItem, value: number): Args {
  return { ...planImageCompression({ ratio: value, format: text(entry.args.format) || 'jpg' }).patch };
}
