// Which encoders each output format may use (the first is the default) and the limits and
// defaults of each encoder. The pages decide from these alone, without asking the native side.
import type { AudioEncoder, ImageEncoder, VideoEncoder } from './encoders';

export interface ContainerEncoders {
  videoEncoders: readonly VideoEncoder[];
  audioEncoders: readonly AudioEncoder[];
}

const container = (videoEncoders: VideoEncoder[], audioEncoders: AudioEncoder[]): ContainerEncoders => ({
  videoEncoders,
  audioEncoders,
});

/** Output container of a video job (or an audio-only MPEG-4 container) to its encoders. */
export const CONTAINER_ENCODERS: Readonly<Record<string, ContainerEncoders>> = {
  mp4: container(['h264', 'h265', 'libaom-av1', 'libvpx-vp9', 'mpeg4'], ['aac', 'libmp3lame', 'ac3', 'libopus']),
  mov: container(['h264', 'h265', 'prores_ks', 'mjpeg', 'mpeg4'], ['aac', 'alac', 'pcm_s16le']),
  mkv: container(
    ['h264', 'h265', 'libaom-av1', 'libvpx-vp9', 'mpeg4', 'mpeg2video'],
    ['aac', 'libmp3lame', 'ac3', 'flac', 'libvorbis', 'libopus'],
  ),
  webm: container(['libvpx', 'libvpx-vp9', 'libaom-av1'], ['libopus', 'libvorbis']),
  avi: container(['mpeg4', 'libxvid', 'mjpeg', 'h264', 'mpeg2video'], ['libmp3lame', 'pcm_s16le', 'ac3']),
  m4v: container(['h264', 'h265', 'mpeg4'], ['aac', 'libmp3lame', 'ac3']),
  asf: container(['mpeg4', 'h264'], ['wmav2', 'libmp3lame', 'aac']),
  flv: container(['h264'], ['aac', 'libmp3lame']),
  wmv: container(['mpeg4', 'h264'], ['wmav2', 'libmp3lame']),
  '3gp': container(['h264', 'h263', 'mpeg4'], ['aac']),
  ts: container(['h264', 'h265', 'mpeg2video'], ['aac', 'ac3', 'mp2', 'libmp3lame']),
  m2ts: container(['h264', 'h265', 'mpeg2video'], ['aac', 'ac3', 'mp2']),
  mpg: container(['mpeg2video'], ['mp2', 'ac3', 'libmp3lame']),
  vob: container(['mpeg2video'], ['pcm_s16be', 'ac3', 'mp2']),
  ogv: container(['libtheora'], ['libvorbis', 'libopus']),
  m4a: container([], ['aac', 'alac']),
  m4b: container([], ['aac', 'alac']),
  m4r: container([], ['aac']),
};

/** Output format of an audio job to its encoders. */
export const AUDIO_FORMAT_ENCODERS: Readonly<Record<string, readonly AudioEncoder[]>> = {
  mp3: ['libmp3lame'],
  aac: ['aac'],
  wav: [
    'pcm_s16le',
    'pcm_s24le',
    'pcm_s32le',
    'pcm_f32le',
    'pcm_f64le',
    'pcm_u8',
    'pcm_alaw',
    'pcm_mulaw',
    'adpcm_ms',
    'adpcm_ima_wav',
  ],
  aiff: ['pcm_s16be', 'pcm_s24be', 'pcm_s32be', 'pcm_f32be', 'pcm_f64be'],
  flac: ['flac'],
  ogg: ['libopus', 'libvorbis', 'flac'],
  ac3: ['ac3'],
  eac3: ['eac3'],
  mp2: ['mp2'],
  caf: ['alac', 'pcm_s16le', 'pcm_s24le', 'pcm_s32le', 'pcm_s16be'],
  opus: ['libopus'],
  wma: ['wmav2', 'libmp3lame'],
  m4a: ['aac'],
  m4b: ['aac'],
  m4r: ['aac'],
};

/** Output format of an image job to its single encoder. */
export const IMAGE_FORMAT_ENCODERS: Readonly<Record<string, ImageEncoder>> = {
  png: 'png',
  jpg: 'mjpeg',
  webp: 'webp',
  avif: 'avif',
  gif: 'gif',
  apng: 'apng',
  heic: 'heic',
  tiff: 'tiff',
  bmp: 'bmp',
  ico: '',
};

export interface Resolution {
  width: number;
  height: number;
}

/** Frame rates in frames per second, bit rates in kbit/s, resolutions as "WxH". */
export interface VideoEncoderCapability {
  maxResolution: Resolution;
  maxFrameRate: number;
  minBitrate: number;
  maxBitrate: number;
  defaultResolution: string;
  defaultFrameRate: number;
  defaultBitrate: number;
  colorSpaces: readonly string[];
  colorRanges: readonly string[];
  gopOptions: readonly string[];
  colorDepths: readonly number[];
  pixelFormats?: readonly string[];
  /** The bit-rate modes the native encoder honours; every mode when absent. */
  rateControls?: readonly RateControl[];
}

export type RateControl = 'cbr' | 'vbr' | 'crf';

export const COLOR_SPACES = ['auto', 'rec709', 'rec2100hlg', 'rec2100pq'] as const;
export const COLOR_RANGES = ['auto', 'limited', 'full'] as const;
export const LONG_GOP_OPTIONS = ['12', '15', '18', '24', '30', '48', '60', '120', '250'] as const;
export const SHORT_GOP_OPTIONS = ['12', '15', '18', '24', '30', '48', '60'] as const;

type VideoRow = Omit<VideoEncoderCapability, 'defaultResolution' | 'defaultFrameRate' | 'defaultBitrate'>;

const videoRow = (row: VideoRow): VideoEncoderCapability => ({
  ...row,
  defaultResolution: '1920x1080',
  defaultFrameRate: 30,
  defaultBitrate: 1000,
});

const SDR_SPACES = ['auto', 'rec709'];
const LIMITED_RANGES = ['auto', 'limited'];

export const VIDEO_ENCODER_CAPABILITIES: Readonly<Partial<Record<VideoEncoder, VideoEncoderCapability>>> = {
  h264: videoRow({
    maxResolution: { width: 4096, height: 2304 },
    maxFrameRate: 60,
    minBitrate: 256,
    maxBitrate: 50000,
    colorSpaces: COLOR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8, 10],
  }),
  h265: videoRow({
    maxResolution: { width: 8192, height: 4320 },
    maxFrameRate: 60,
    minBitrate: 256,
    maxBitrate: 80000,
    colorSpaces: COLOR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8, 10, 12],
  }),
  // The native jobs set a quality level only for H.264 and H.265, so the VP8, VP9 and Theora
  // encoders are driven by a target bit rate (constant or variable; Theora only variable).
  libvpx: videoRow({
    maxResolution: { width: 16384, height: 16384 },
    maxFrameRate: 60,
    minBitrate: 100,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8],
    rateControls: ['cbr', 'vbr'],
  }),
  'libvpx-vp9': videoRow({
    maxResolution: { width: 7680, height: 4320 },
    maxFrameRate: 60,
    minBitrate: 256,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8, 10, 12],
    rateControls: ['cbr', 'vbr'],
  }),
  libtheora: videoRow({
    maxResolution: { width: 4096, height: 2304 },
    maxFrameRate: 60,
    minBitrate: 100,
    maxBitrate: 20000,
    colorSpaces: SDR_SPACES,
    colorRanges: LIMITED_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8],
    rateControls: ['vbr'],
  }),
  'libaom-av1': videoRow({
    maxResolution: { width: 7680, height: 4320 },
    maxFrameRate: 60,
    minBitrate: 256,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8, 10, 12],
  }),
  mpeg4: videoRow({
    maxResolution: { width: 1920, height: 1080 },
    maxFrameRate: 60,
    minBitrate: 128,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: LIMITED_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8],
  }),
  mpeg2video: videoRow({
    maxResolution: { width: 1920, height: 1080 },
    maxFrameRate: 60,
    minBitrate: 128,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: LIMITED_RANGES,
    gopOptions: LONG_GOP_OPTIONS,
    colorDepths: [8],
    pixelFormats: ['yuv420p', 'yuv422p'],
  }),
  prores_ks: videoRow({
    maxResolution: { width: 8192, height: 4320 },
    maxFrameRate: 60,
    minBitrate: 1000,
    maxBitrate: 200000,
    colorSpaces: SDR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: ['1'],
    colorDepths: [10, 12],
  }),
  mjpeg: videoRow({
    maxResolution: { width: 1920, height: 1080 },
    maxFrameRate: 60,
    minBitrate: 500,
    maxBitrate: 50000,
    colorSpaces: SDR_SPACES,
    colorRanges: COLOR_RANGES,
    gopOptions: SHORT_GOP_OPTIONS,
    colorDepths: [8],
  }),
};

/** Sample rates in Hz, bit rates in kbit/s. */
export interface AudioEncoderCapability {
  minSampleRate: number;
  maxSampleRate: number;
  minBitrate: number;
  maxBitrate: number;
  defaultSampleRate: number;
  defaultChannels: number;
  defaultBitrate: number;
  allowedChannels: readonly number[];
  allowedBitDepths: readonly number[];
  /** Lossless encoders take any rate: a source above `maxSampleRate` may keep its own. */
  takesSourceRate: boolean;
}

const audioRow = (
  allowedChannels: number[],
  allowedBitDepths: number[],
  takesSourceRate = false,
): AudioEncoderCapability => ({
  minSampleRate: 8000,
  maxSampleRate: 48000,
  minBitrate: 32,
  maxBitrate: 320,
  defaultSampleRate: 44100,
  defaultChannels: 2,
  defaultBitrate: 128,
  allowedChannels,
  allowedBitDepths,
  takesSourceRate,
});

const STEREO = audioRow([1, 2], [16]);
const LOSSLESS = audioRow([1, 2, 3, 4, 5, 6, 7, 8], [16, 24], true);

export const AUDIO_ENCODER_CAPABILITIES: Readonly<Partial<Record<AudioEncoder, AudioEncoderCapability>>> = {
  aac: audioRow([1, 2, 3, 4, 5, 6], [16]),
  libmp3lame: STEREO,
  libopus: STEREO,
  libvorbis: STEREO,
  ac3: audioRow([1, 2, 6], [16]),
  ...Object.fromEntries(
    (
      [
        'flac',
        'alac',
        'pcm_s16le',
        'pcm_s24le',
        'pcm_s32le',
        'pcm_u8',
        'pcm_s8',
        'pcm_s16be',
        'pcm_s24be',
        'pcm_s32be',
        'pcm_f32le',
        'pcm_f64le',
      ] as const
    ).map((name) => [name, LOSSLESS]),
  ),
};

export interface ImageEncoderCapability {
  maxWidth: number;
  maxHeight: number;
  defaultWidth: number;
  defaultHeight: number;
}

const imageRow = (max: number[], byDefault: number[]): ImageEncoderCapability => ({
  maxWidth: max[0],
  maxHeight: max[1],
  defaultWidth: byDefault[0],
  defaultHeight: byDefault[1],
});

const COMMON_IMAGE = imageRow([4096, 4096], [1920, 1080]);
// Each format's own limit: a still conversion keeps the source's size up to it.
const JPEG_IMAGE = imageRow([65500, 65500], [1920, 1080]);
const PNG_IMAGE = imageRow([2147483647, 2147483647], [1920, 1080]);
const WEBP_IMAGE = imageRow([16383, 16383], [1920, 1080]);
const GIF_IMAGE = imageRow([65535, 65535], [1920, 1080]);
const TIFF_IMAGE = imageRow([4294967295, 4294967295], [1920, 1080]);
const BMP_IMAGE = imageRow([2147483647, 2147483647], [1920, 1080]);
const SMALL_RASTER = imageRow([640, 480], [640, 480]);
const TINY_RASTER = imageRow([32, 32], [32, 32]);

export const IMAGE_ENCODER_CAPABILITIES: Readonly<Partial<Record<ImageEncoder, ImageEncoderCapability>>> = {
  mjpeg: JPEG_IMAGE,
  png: PNG_IMAGE,
  webp: WEBP_IMAGE,
  avif: COMMON_IMAGE,
  gif: GIF_IMAGE,
  apng: PNG_IMAGE,
  heic: COMMON_IMAGE,
  tiff: TIFF_IMAGE,
  bmp: BMP_IMAGE,
  '': imageRow([256, 256], [256, 256]),
  pcx: SMALL_RASTER,
  sgi: SMALL_RASTER,
  sunrast: SMALL_RASTER,
  xbm: TINY_RASTER,
  xwd: TINY_RASTER,
};

// Lookups answer nothing for an absent key; `Object.hasOwn` keeps "constructor" and the like out.
const lookup =
  <T>(table: Readonly<Record<string, T>>) =>
  (key?: string | null): T | undefined =>
    typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined;

export const getContainerEncoders = lookup(CONTAINER_ENCODERS);

// A camcorder's AVCHD ".mts" is an MPEG transport stream under another name: its files keep
// the transport stream's row (and its 5.1 sound), not the ".mpg" row its catalogue alias
// names, which holds only MP2 stereo.
const CONTAINER_SPELLINGS: Readonly<Record<string, string>> = { mts: 'ts' };

/** The container row a source's own format (a lower-case extension) is written back in, if any. */
export function sourceContainerRow(format?: string | null): string | undefined {
  if (getContainerEncoders(format)) return format ?? undefined;
  const row = lookup(CONTAINER_SPELLINGS)(format);
  return row !== undefined && getContainerEncoders(row) ? row : undefined;
}
export const getAudioFormatEncoders = lookup(AUDIO_FORMAT_ENCODERS);
export const getImageFormatEncoder = lookup(IMAGE_FORMAT_ENCODERS);
export const getVideoEncoderCapability = lookup(VIDEO_ENCODER_CAPABILITIES as Record<string, VideoEncoderCapability>);
export const getAudioEncoderCapability = lookup(AUDIO_ENCODER_CAPABILITIES as Record<string, AudioEncoderCapability>);
export const getImageEncoderCapability = lookup(IMAGE_ENCODER_CAPABILITIES as Record<string, ImageEncoderCapability>);
