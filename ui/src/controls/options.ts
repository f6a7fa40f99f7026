// Option lists and resolution presets of the encoding controls. Values travel to the native
// jobs as they are written here; "auto" stands for "leave the field out".

export const AUTO = 'auto';

export interface ControlOption {
  value: string;
  label: string;
  description?: string;
}

export const VIDEO_BITRATE_VALUES = [256, 500, 800, 1000, 1500, 2000, 2500, 4000, 5000, 6000, 8000, 20000] as const;
export const AUDIO_BITRATE_VALUES = [320, 256, 224, 192, 160, 128, 96, 64, 48, 32, 12.2, 7.95, 6.7] as const;
/** Kept in this order: the common rates first, then the rest of the family. */
export const SAMPLE_RATE_VALUES = [8000, 11025, 12000, 16000, 48000, 44100, 32000, 22050] as const;
export const QUALITY_VALUES = [100, 90, 80, 70, 60, 50, 40] as const;
export const COLORS_VALUES = [256, 128, 64, 32, 16] as const;
export const DPI_VALUES = [72, 96, 150, 300, 600] as const;

export const CRF_OPTIONS: readonly ControlOption[] = [
  { value: '28', label: '标清 (CRF 28)' },
  { value: '23', label: '高清 (CRF 23)' },
  { value: '18', label: '超清 (CRF 18)' },
];

export const FRAME_RATE_OPTIONS: readonly ControlOption[] = [
  { value: '120', label: '120 FPS' },
  { value: '60', label: '60 FPS' },
  { value: '50', label: '50 FPS' },
  { value: '30', label: '30 FPS' },
  { value: '29.97', label: '29.97 FPS (NTSC)' },
  { value: '25', label: '25 FPS (PAL)' },
  { value: '24', label: '24 FPS' },
];

export const GOP_VALUES = ['12', '15', '18', '24', '30', '48', '60', '120', '250'] as const;
export const PRESET_VALUES = ['ultrafast', 'fast', 'medium', 'slow'] as const;

export const COLOR_DEPTH_OPTIONS: readonly ControlOption[] = [
  { value: '8', label: '8-bit' },
  { value: '10', label: '10-bit' },
  { value: '12', label: '12-bit' },
];

export const COLOR_SPACE_OPTIONS: readonly ControlOption[] = [
  { value: 'auto', label: 'Auto', description: 'Automatically select color space' },
  { value: 'rec709', label: 'SDR-Rec.709', description: 'Standard Dynamic Range (Rec. 709)' },
  { value: 'rec2100hlg', label: 'HDR-Rec.2100HLG', description: 'High Dynamic Range (Rec. 2100 HLG)' },
  { value: 'rec2100pq', label: 'HDR-Rec.2100PQ', description: 'High Dynamic Range (Rec. 2100 PQ)' },
];

/** Labels come from the language pack by key; `label` is the text when the pack lacks it. */
export const COLOR_RANGE_OPTIONS: readonly (ControlOption & { key: string })[] = [
  { value: 'auto', label: 'Auto', key: 'video_advance.auto' },
  { value: 'limited', label: 'Limited (TV/MPEG)', key: 'video_advance.limited' },
  { value: 'full', label: 'Full (PC/JPEG)', key: 'video_advance.full' },
];

/** Full-width parentheses, as the labels are shown in both languages. */
export const CHANNEL_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 1, label: 'Mono（1）' },
  { value: 2, label: 'Stereo（2）' },
  { value: 3, label: '3.0（3）' },
  { value: 4, label: '4.0（4）' },
  { value: 5, label: '5.0（5）' },
  { value: 6, label: '6.0（6）' },
  { value: 7, label: '7.0（7）' },
  { value: 8, label: '8.0（8）' },
  { value: 9, label: '9.0（9）' },
  { value: 10, label: '10.0（10）' },
];

export const AUDIO_BIT_DEPTH_VALUES = [16, 24, 32] as const;
export const COLOR_MODES = ['RGB', 'RGBA', 'Gray', 'CMYK'] as const;

export const DEFAULT_RESOLUTION = '1920x1080';
export const CUSTOM_RESOLUTION = 'custom';

export interface ResolutionPresetGroup {
  label: string;
  presets: readonly ControlOption[];
}

export const RESOLUTION_PRESET_GROUPS: readonly ResolutionPresetGroup[] = [
  {
    label: '8K / 4K / UHD',
    presets: [
      { value: '7680x4320', label: '8K UHD (16:9)' },
      { value: '3840x2160', label: '4K UHD (16:9)' },
    ],
  },
  {
    label: '2K / QHD',
    presets: [
      { value: '2560x1440', label: 'QHD (16:9)' },
      { value: '2796x1290', label: '2796x1290' },
      { value: '2556x1179', label: '2556x1179' },
    ],
  },
  {
    label: 'FHD / 1080P',
    presets: [
      { value: '1920x1080', label: 'Full HD (16:9)' },
      { value: '1080x1920', label: 'Full HD (9:16)' },
      { value: '1080x1440', label: '1080x1440 (4:3)' },
      { value: '1080x1080', label: '1080x1080 (1:1)' },
      { value: '1080x1260', label: '1080x1260' },
      { value: '1242x1660', label: '1242x1660' },
    ],
  },
  {
    label: 'HD / 720P',
    presets: [
      { value: '1280x720', label: 'HD (16:9)' },
      { value: '1080x608', label: '1080x608 (16:9)' },
      { value: '1146x717', label: '1146x717' },
    ],
  },
  {
    label: 'SD / Others',
    presets: [
      { value: '720x576', label: '576P (4:3)' },
      { value: '480x360', label: '360P (4:3)' },
      { value: '320x240', label: '240P (4:3)' },
    ],
  },
];

export interface PresetSource {
  id: string;
  label: string;
  presets: readonly ControlOption[];
}

export const DEVICE_PRESETS: readonly PresetSource[] = [
  {
    id: 'iphone',
    label: 'iPhone',
    presets: [
      { value: '2556x1179', label: '15, 15 Pro' },
      { value: '2796x1290', label: '15 Pro Max' },
    ],
  },
  { id: 'samsung', label: 'Samsung', presets: [{ value: '2556x1179', label: 'Galaxy S24, Galaxy S24 Ultra' }] },
  {
    id: 'xiaomi',
    label: 'Xiaomi',
    presets: [
      { value: '2556x1179', label: 'Xiaomi 15, Xiaomi 15 Pro' },
      { value: '2796x1290', label: 'Xiaomi 15 Pro Max' },
    ],
  },
  { id: 'oppo', label: 'OPPO', presets: [{ value: '2556x1179', label: 'Find X7, Find X7 Pro' }] },
  { id: 'vivo', label: 'VIVO', presets: [{ value: '2556x1179', label: 'VIVO X100, VIVO X100 Pro' }] },
  { id: 'huawei', label: 'Huawei', presets: [{ value: '2556x1179', label: 'Mate 60 Pro, P60 Pro' }] },
];

export const PLATFORM_PRESETS: readonly PresetSource[] = [
  { id: 'youtube', label: 'YouTube', presets: [{ value: '1920x1080', label: '1080p' }] },
  { id: 'facebook', label: 'Facebook', presets: [{ value: '1920x1080', label: '1080p' }] },
  { id: 'instagram', label: 'Instagram', presets: [{ value: '1920x1080', label: '1080p' }] },
  {
    id: 'douyin',
    label: '抖音',
    presets: [
      { value: '1080x608', label: '横版' },
      { value: '1242x1660', label: '竖版' },
    ],
  },
  {
    id: 'tiktok',
    label: 'TikTok',
    presets: [
      { value: '1080x1920', label: '横版' },
      { value: '1080x1080', label: '竖版' },
    ],
  },
  {
    id: 'xiaohongshu',
    label: '小红书',
    presets: [
      { value: '1920x1080', label: '横版' },
      { value: '1080x1440', label: '竖版' },
    ],
  },
  { id: 'bilibili', label: 'Bilibili', presets: [{ value: '1146x717', label: '默认尺寸' }] },
  // Written with the multiplication sign; the picker turns it into "x" when applied.
  {
    id: 'weixin',
    label: '微信视频号',
    presets: [
      { value: '1080x608', label: '横版' },
      { value: '1080×1260', label: '竖版' },
    ],
  },
];

/** What an owner writes for a select's value: "auto" leaves the field out. */
export const withoutAuto = <V extends string | number>(value: V | undefined | null): V | undefined =>
  value === undefined || value === null || value === AUTO ? undefined : value;
