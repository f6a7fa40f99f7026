// Encoder names exactly as the native jobs receive them (`video_encoder`, `codec`, the tracks'
// `codec`, `image_encoder`), and the labelled options the encoder selects list.

export const AUDIO_ENCODERS = [
  'aac',
  'aac_at',
  'libmp3lame',
  'libopus',
  'libvorbis',
  'ac3',
  'eac3',
  'mp2',
  'wmav2',
  'flac',
  'alac',
  'ape',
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
  'pcm_f32be',
  'pcm_f64be',
  'pcm_alaw',
  'pcm_mulaw',
  'adpcm_ms',
  'adpcm_ima_wav',
  'gsm_ms',
] as const;
export type AudioEncoder = (typeof AUDIO_ENCODERS)[number];

export const VIDEO_ENCODERS = [
  'h264',
  'h265',
  'libvpx',
  'libvpx-vp9',
  'libaom-av1',
  'libsvtav1',
  'librav1e',
  'prores_ks',
  'mpeg4',
  'mpeg2video',
  'mjpeg',
  'libtheora',
  'libxvid',
  'h263',
  'h261',
  'prores_lt',
  'prores_422',
  'prores_hq',
  'prores_4444',
  'prores_4444_xq',
  'dnxhd',
  'dnxhr_lb',
  'dnxhr_sq',
  'dnxhr_hq',
  'dnxhr_444',
] as const;
export type VideoEncoder = (typeof VIDEO_ENCODERS)[number];

/** ICO is written by the native side's own encoder, named by the empty text. */
export const IMAGE_ENCODERS = [
  'mjpeg',
  'png',
  'webp',
  'heic',
  'gif',
  'apng',
  'tiff',
  'bmp',
  'jpeg2000',
  'avif',
  'pcx',
  'sgi',
  'sunrast',
  'xbm',
  'xwd',
  '',
] as const;
export type ImageEncoder = (typeof IMAGE_ENCODERS)[number];

export interface EncoderOption<V extends string = string> {
  value: V;
  label: string;
  description: string;
}

export const AUDIO_ENCODER_OPTIONS: readonly EncoderOption<AudioEncoder>[] = [
  { value: 'aac', label: 'AAC', description: 'Advanced Audio Coding' },
  { value: 'libmp3lame', label: 'MP3 (LAME)', description: 'MP3 Audio' },
  { value: 'libopus', label: 'Opus', description: 'Opus Audio' },
  { value: 'flac', label: 'FLAC', description: 'Free Lossless Audio Codec' },
  { value: 'alac', label: 'ALAC', description: 'Apple Lossless Audio Codec' },
  { value: 'libvorbis', label: 'Vorbis', description: 'Vorbis Audio' },
  { value: 'ac3', label: 'AC-3', description: 'Dolby Digital' },
  { value: 'eac3', label: 'E-AC-3', description: 'Dolby Digital Plus' },
  { value: 'pcm_s16le', label: 'PCM 16-bit', description: 'Uncompressed PCM 16-bit' },
  { value: 'pcm_s24le', label: 'PCM 24-bit', description: 'Uncompressed PCM 24-bit' },
  { value: 'ape', label: 'APE', description: "Monkey's Audio" },
  { value: 'mp2', label: 'MP2', description: 'MP2 Audio' },
  { value: 'wmav2', label: 'WMA V2', description: 'Windows Media Audio 2' },
  { value: 'pcm_s16be', label: 'PCM 16-bit Big Endian', description: 'Uncompressed PCM 16-bit Big Endian' },
  { value: 'pcm_s24be', label: 'PCM 24-bit Big Endian', description: 'Uncompressed PCM 24-bit Big Endian' },
  { value: 'pcm_s32be', label: 'PCM 32-bit Big Endian', description: 'Uncompressed PCM 32-bit Big Endian' },
  {
    value: 'pcm_f32be',
    label: 'PCM 32-bit Floating Point Big Endian',
    description: 'Uncompressed PCM 32-bit Floating Point Big Endian',
  },
  {
    value: 'pcm_f64be',
    label: 'PCM 64-bit Floating Point Big Endian',
    description: 'Uncompressed PCM 64-bit Floating Point Big Endian',
  },
  { value: 'pcm_alaw', label: 'PCM A-Law', description: 'Uncompressed PCM A-Law' },
  { value: 'pcm_mulaw', label: 'PCM μ-Law', description: 'Uncompressed PCM μ-Law' },
  { value: 'adpcm_ms', label: 'ADPCM Microsoft', description: 'ADPCM Microsoft' },
  { value: 'adpcm_ima_wav', label: 'ADPCM IMA WAV', description: 'ADPCM IMA WAV' },
  { value: 'gsm_ms', label: 'GSM Microsoft', description: 'GSM Microsoft' },
];

export const VIDEO_ENCODER_OPTIONS: readonly EncoderOption<VideoEncoder>[] = [
  { value: 'h264', label: 'H.264 / AVC', description: 'Most common, high compatibility' },
  { value: 'h265', label: 'H.265 / HEVC', description: 'High efficiency, smaller file size' },
  { value: 'prores_ks', label: 'ProRes', description: 'Apple ProRes' },
  { value: 'libaom-av1', label: 'AV1', description: 'AOMedia Video 1' },
  { value: 'mjpeg', label: 'MJPEG', description: 'Motion JPEG' },
  { value: 'libvpx', label: 'VP8', description: 'Google VP8' },
  { value: 'libvpx-vp9', label: 'VP9', description: 'Google VP9' },
  { value: 'mpeg4', label: 'MPEG4', description: 'MPEG4 Video' },
  { value: 'mpeg2video', label: 'MPEG2VIDEO', description: 'MPEG2 Video' },
  { value: 'libtheora', label: 'THEORA', description: 'Theora Video' },
];

/** The whole option table, audio rows first. */
export const ENCODER_OPTIONS: readonly EncoderOption[] = [...AUDIO_ENCODER_OPTIONS, ...VIDEO_ENCODER_OPTIONS];
