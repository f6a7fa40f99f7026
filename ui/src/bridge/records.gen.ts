// Written by `nolu-dev record --typescript` from the native records, the command table and
// the format tables. Do not edit: change them, then run the command again.
/* eslint-disable */

/** A byte channel the page made, sent as "__CHANNEL__:<id>". */
export type ChannelArg = string | { toJSON(): string };

export type MediaTaskRequest =
  | { type: 'convert-to-audio'; args: AudioConversionArgs }
  | { type: 'convert-to-video'; args: VideoConversionArgs }
  | { type: 'convert-to-image'; args: ImageConversionParams }
  | { type: 'convert-to-animated-image'; args: GifConversionArgs }
  | { type: 'compress-video'; args: VideoCompressionArgs }
  | { type: 'compress-audio'; args: AudioCompressionArgs }
  | { type: 'compress-image'; args: ImageCompressionArgs }
  | { type: 'watermark'; args: VideoConversionArgs }
  | { type: 'convert-denoise'; args: DenoiseMediaArgs };

export interface VideoConversionArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path?: string | null;
  format?: string | null;
  video_encoder?: string | null;
  video_bitrate?: number | null;
  min_bitrate?: number | null;
  max_bitrate?: number | null;
  rc_mode?: string | null;
  crf?: number | null;
  resolution?: string | null;
  aspect_ratio?: string | null;
  scaling_mode?: string | null;
  frame_rate?: string | null;
  gop_size?: number | null;
  preset?: string | null;
  profile?: string | null;
  tune?: string | null;
  color_space?: string | null;
  color_range?: string | null;
  bit_depth?: number | null;
  crop?: string | null;
  audio_encoder?: string | null;
  audio_bitrate?: number | null;
  audio_sample_rate?: number | null;
  audio_channels?: number | null;
  audio_bit_depth?: number | null;
  audio_quality?: number | null;
  audio_tracks?: AudioTrackConfig[] | null;
  default_audio_params?: AudioEncodingParams | null;
  use_hardware_acceleration?: boolean | null;
  use_ultra_fast_speed?: boolean | null;
  watermark?: WatermarkConfig | null;
}

export interface VideoCompressionArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path: string;
  compression_ratio?: number | null;
  width?: number | null;
  height?: number | null;
  bitrate?: number | null;
  frame_rate?: string | null;
  codec?: string | null;
  keyframe_interval?: number | null;
  color_depth?: number | null;
  aspect_ratio?: string | null;
  remove_audio?: boolean | null;
  audio_tracks?: AudioTrackConfig[] | null;
  preset?: string | null;
  use_hardware_acceleration?: boolean | null;
  use_ultra_fast_speed?: boolean | null;
}

export interface AudioConversionArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path?: string | null;
  format: string;
  audio_tracks?: AudioTrackConfig[] | null;
  codec?: string | null;
  bitrate?: number | null;
  sample_rate?: number | null;
  channels?: number | null;
  bit_depth?: number | null;
  quality?: number | null;
  use_hardware_acceleration?: boolean | null;
  use_ultra_fast_speed?: boolean | null;
}

export interface AudioCompressionArgs extends AudioEncodingParams {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path: string;
  format?: string | null;
  remove_silence?: boolean | null;
  silence_threshold?: number | null;
  volume_gain?: number | null;
}

export interface AudioTrackConfig extends AudioEncodingParams {
  source_stream_index?: number | null;
  filter_spec?: string | null;
}

export interface AudioEncodingParams {
  codec?: string | null;
  bitrate?: number | null;
  sample_rate?: number | null;
  channels?: number | null;
  bit_depth?: number | null;
  quality?: number | null;
}

export interface DenoiseMediaArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path?: string | null;
  format?: string | null;
  engine?: string | null;
  filter?: DenoiseFilterConfig | null;
  use_hardware_acceleration?: boolean | null;
  use_ultra_fast_speed?: boolean | null;
}

export interface DenoiseFilterConfig {
  remove_low?: boolean | null;
  remove_high?: boolean | null;
  fft_denoise?: boolean | null;
  noise_gate?: boolean | null;
  low_cutoff_hz?: number | null;
  high_cutoff_hz?: number | null;
  fft_nr?: number | null;
  fft_nf?: number | null;
  gate_threshold?: number | null;
  gate_ratio?: number | null;
  gate_attack_ms?: number | null;
  gate_release_ms?: number | null;
}

export interface ImageConversionParams {
  task_id?: string;
  input_path: string;
  input_file_type?: string | null;
  output_path?: string;
  width?: number | null;
  height?: number | null;
  format: string;
  image_encoder?: string | null;
  frame_rate?: string | null;
  quality?: number | null;
  preserve_transparency?: boolean | null;
  color_mode?: string | null;
  dpi?: number | null;
  loop_count?: number | null;
  frame_delay?: number | null;
  colors?: number | null;
  preserve_extensions?: boolean | null;
  sharpen?: boolean | null;
  denoise?: boolean | null;
  watermark?: WatermarkConfig | null;
}

export interface GifConversionArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path?: string | null;
  format: string;
  width?: number | null;
  height?: number | null;
  frame_rate?: string | null;
  quality?: number | null;
  preserve_transparency?: boolean | null;
  color_mode?: string | null;
  dpi?: number | null;
  loop_count?: number | null;
  frame_delay?: number | null;
  colors?: number | null;
  preserve_extensions?: boolean | null;
  sharpen?: boolean | null;
  denoise?: boolean | null;
  watermark?: WatermarkConfig | null;
}

export interface ImageCompressionArgs {
  task_id: string;
  input_path: string;
  input_file_type?: string | null;
  output_path: string;
  quality?: number | null;
  format?: string | null;
  width?: number | null;
  height?: number | null;
  color_mode?: string | null;
  colors?: number | null;
  strip_metadata?: boolean | null;
  keep_transparency?: boolean | null;
  dpi?: number | null;
  crop_whitespace?: boolean | null;
}

export interface WatermarkConfig {
  text?: TextWatermark | null;
  image?: ImageWatermark | null;
}

export interface TextWatermark {
  content: string;
  font_path?: string | null;
  rotation?: number | null;
  font_size: number;
  color: string;
  opacity: number;
  x: string;
  y: string;
  anchor?: string | null;
  offset_x?: number | null;
  offset_y?: number | null;
  offset_unit?: string | null;
}

export interface ImageWatermark {
  path: string;
  rotation?: number | null;
  scale: number;
  opacity: number;
  x: string;
  y: string;
  anchor?: string | null;
  offset_x?: number | null;
  offset_y?: number | null;
  offset_unit?: string | null;
  size_mode?: string | null;
  size_value?: number | null;
}

export interface SingleInstancePayload {
  args: string[];
  cwd: string;
}

export interface AuthExchangeCodeInput {
  tokenEndpoint: string;
  clientId: string;
  code: string;
  codeVerifier: string;
  redirectUri: string;
}

export interface AuthTokenResponse {
  access_token: string;
  refresh_token: string | null;
  expires_in: number | null;
  token_type: string | null;
  id_token: string | null;
}

export interface ClientLogInput {
  level: string;
  category: string;
  message: string;
  stack?: string | null;
  url?: string | null;
  meta?: unknown | null;
  timestamp?: number | null;
}

export interface ThumbnailOptions {
  width?: number | null;
  height?: number | null;
  fitMode?: string | null;
}

export interface WriteMetadataArgs {
  input_path: string;
  output_path: string;
  metadata: Record<string, string>;
}

export interface PreviewSize {
  width: number;
  height: number;
}

export interface MediaStreamInfo {
  index: number;
  codec_type: string;
  codec_name: string;
  codec_long_name: string | null;
  time_base: string | null;
  pix_fmt: string | null;
  width: number | null;
  height: number | null;
  frame_rate: string | null;
  channels: number | null;
  sample_rate: number | null;
  bit_rate: number | null;
  bit_depth: number | null;
  bits_per_sample: number | null;
}

export interface MediaDetails {
  path: string;
  extension: string;
  format_names: string;
  format_long_name: string | null;
  duration: number;
  size: number;
  streams: MediaStreamInfo[];
  tags: Record<string, string>;
  stream_tags: Record<string, string>[];
}

export interface ProbeStreamInfo extends MediaStreamInfo {
  tags: Record<string, string>;
}

export interface ProbeBaseInfo {
  path: string;
  extension: string;
  size: number;
  format_name: string | null;
  format_long_name: string | null;
  duration: number | null;
  tags: Record<string, string>;
}

export interface VideoProbeDetails {
  primary_video_stream_index: number | null;
  width: number | null;
  height: number | null;
  frame_rate: string | null;
  pixel_format: string | null;
  video_codec: string | null;
  video_bit_rate: number | null;
  audio_stream_count: number;
  streams: ProbeStreamInfo[];
}

export interface AudioProbeDetails {
  primary_audio_stream_index: number | null;
  codec: string | null;
  channels: number | null;
  sample_rate: number | null;
  bit_rate: number | null;
  bit_depth: number | null;
  bits_per_sample: number | null;
  streams: ProbeStreamInfo[];
}

export interface ImageProbeDetails {
  width: number | null;
  height: number | null;
  color_mode: string | null;
  codec: string | null;
  bit_depth: number | null;
  bits_per_sample: number | null;
  dpi_x: number | null;
  dpi_y: number | null;
  dpi_unit: string | null;
  quality: number | null;
  streams: ProbeStreamInfo[];
}

export type MediaProbeDetails =
  | { kind: 'video'; details: VideoProbeDetails }
  | { kind: 'audio'; details: AudioProbeDetails }
  | { kind: 'image'; details: ImageProbeDetails }
  | { kind: 'unknown' };

export interface MediaProbe {
  kind: string;
  base: ProbeBaseInfo;
  details: MediaProbeDetails;
}

export interface ThumbnailResult {
  thumbnailPath: string;
  dataUrl: string | null;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
}

export interface MediaCard {
  probe: MediaProbe;
  thumbnail: ThumbnailResult | null;
}

export interface MediaThumbnailPayload {
  requestId: string;
  result: ThumbnailResult | null;
  error: string | null;
}

export interface MediaInfoSummary {
  path: string;
  size: number;
  format: string;
  format_long_name: string | null;
  codec: string;
  codec_long_name: string | null;
  resolution: string;
  width: number;
  height: number;
  duration: number;
  output_dir: string;
  bitrate: string | null;
  fps: string | null;
  avg_frame_rate: string | null;
  nb_frames: number | null;
  pix_fmt: string | null;
  color_space: string | null;
  color_range: string | null;
  audio_codec: string | null;
  audio_codec_long_name: string | null;
  audio_channels: string | null;
  audio_channel_layout: string | null;
  audio_sample_rate: string | null;
  audio_bitrate: string | null;
  audio_bits_per_sample: string | null;
  audio_sample_fmt: string | null;
  format_bitrate: string | null;
  format_tags: unknown | null;
}

export interface AudioFileInfo {
  duration: number;
  format: string;
  path: string;
  size: number;
}

export interface HardwareEncoderSupport {
  h264_hardware: boolean;
  hevc_hardware: boolean;
  prores_hardware: boolean;
}

export interface SelfCheckReport {
  fs_permission: boolean;
  fs_error: string | null;
}

export interface WebPlaybackPreparation {
  playPath: string;
  prepared: boolean;
  reason: string;
}

export interface AudioPlayerStateUpdate {
  instance_id: string | null;
  position: number;
  duration: number;
  state: string;
  volume: number;
}

export interface VideoPlayerStateUpdate {
  position: number;
  duration: number;
  state: string;
  volume: number;
}

export interface VideoFrameUpdate {
  width: number;
  height: number;
  data_base64: string;
}

export interface MediaTaskEvent {
  task_id: string;
  task_type: string;
  file_type: string;
  event_type: string;
  progress: number | null;
  output_path: string | null;
  output_size: number | null;
  error_message: string | null;
}

export interface TaskHistoryItem {
  id: string;
  task_type: string;
  media_type: string;
  status: string;
  input_path: string;
  output_path: string | null;
  output_size: number | null;
  output_duration: string | null;
  title: string | null;
  thumbnail: string | null;
  created_at: number;
  finished_at: number;
  error_message: string | null;
}

export interface MyFileItem extends TaskHistoryItem {
  is_favorite: boolean;
}

export interface UpdaterGuardStatus {
  shouldForceUpdate: boolean;
  effectiveFailCount: number;
  lastSuccessAtMs: number | null;
}

/** The queue's task types, in the order of the native list. */
export const MEDIA_TASK_TYPES = [
  'convert-to-audio',
  'convert-to-video',
  'convert-to-image',
  'convert-to-animated-image',
  'compress-video',
  'compress-audio',
  'compress-image',
  'watermark',
  'convert-denoise',
] as const;

/** The same task types by the names the native side gives them. */
export const MEDIA_TASK_TYPE = {
  ConvertToAudio: 'convert-to-audio',
  ConvertToVideo: 'convert-to-video',
  ConvertToImage: 'convert-to-image',
  ConvertToAnimatedImage: 'convert-to-animated-image',
  CompressVideo: 'compress-video',
  CompressAudio: 'compress-audio',
  CompressImage: 'compress-image',
  Watermark: 'watermark',
  ConvertDenoise: 'convert-denoise',
} as const;

/** The still formats by the extension they are written with: the names the conversion takes. */
export const STILL_FORMATS = {
  'jpg': ['jpeg', 'jpg', 'mjpeg'],
  'png': ['png'],
  'apng': ['apng'],
  'webp': ['webp'],
  'gif': ['gif'],
  'bmp': ['bmp'],
  'tiff': ['tiff', 'tif'],
  'ico': ['ico'],
} as const;

/** The extensions the jobs read as video. */
export const VIDEO_CONTAINERS = [
  'ts',
  'webm',
  'mpeg',
  'm2ts',
  'mts',
  'mpv',
  'mp4',
  'mov',
  'mkv',
  'avi',
  'wmv',
  'asf',
  'flv',
  '3gp',
  'mpg',
  'vob',
  'ogv',
  'm4v',
] as const;

/** The sound formats a conversion takes: the extension it writes, its encoder and the page's, whether it is lossless, and the other spellings the compression reads as it. */
export const SOUND_FORMATS = {
  'mp3': { written: 'mp3', programEncoder: 'libmp3lame', pageEncoder: 'libmp3lame', lossless: false, familySpellings: [] },
  'mp2': { written: 'mp2', programEncoder: 'mp2', pageEncoder: 'mp2', lossless: false, familySpellings: [] },
  'wav': { written: 'wav', programEncoder: 'pcm_s16le', pageEncoder: 'pcm_s16le', lossless: true, familySpellings: [] },
  'ogg': { written: 'ogg', programEncoder: 'libvorbis', pageEncoder: 'libopus', lossless: false, familySpellings: ['oga'] },
  'amr': { written: 'amr', programEncoder: 'libopencore_amrnb', pageEncoder: '', lossless: false, familySpellings: [] },
  'ape': { written: 'ape', programEncoder: 'ape', pageEncoder: '', lossless: true, familySpellings: [] },
  'aac': { written: 'm4a', programEncoder: 'aac', pageEncoder: 'aac', lossless: false, familySpellings: [] },
  'm4a': { written: 'm4a', programEncoder: 'aac', pageEncoder: 'aac', lossless: false, familySpellings: [] },
  'm4r': { written: 'm4r', programEncoder: 'aac', pageEncoder: 'aac', lossless: false, familySpellings: [] },
  'm4b': { written: 'm4b', programEncoder: 'aac', pageEncoder: 'aac', lossless: false, familySpellings: [] },
  'aiff': { written: 'aiff', programEncoder: 'pcm_s16be', pageEncoder: 'pcm_s16be', lossless: true, familySpellings: ['aif', 'aifc'] },
  'caf': { written: 'caf', programEncoder: 'alac', pageEncoder: 'alac', lossless: true, familySpellings: [] },
  'ac3': { written: 'ac3', programEncoder: 'ac3', pageEncoder: 'ac3', lossless: false, familySpellings: [] },
  'eac3': { written: 'eac3', programEncoder: 'eac3', pageEncoder: 'eac3', lossless: false, familySpellings: [] },
  'wma': { written: 'wma', programEncoder: 'wmav2', pageEncoder: 'wmav2', lossless: false, familySpellings: [] },
  'flac': { written: 'flac', programEncoder: 'flac', pageEncoder: 'flac', lossless: true, familySpellings: [] },
  'opus': { written: 'opus', programEncoder: 'libopus', pageEncoder: 'libopus', lossless: false, familySpellings: [] },
} as const;

/** What each command's body reads from its call. */
export interface CommandArgs {
  media_task_submit: { tasks: MediaTaskRequest[]; priority?: string | null };
  check_hardware_acceleration: Record<never, never>;
  compress_audio_file: { args: AudioCompressionArgs };
  compress_image_file: { args: ImageCompressionArgs };
  compress_video_file: { args: VideoCompressionArgs };
  convert_audio_file: { args: AudioConversionArgs };
  generate_media_thumbnail: { requestId: string; path: string; options?: ThumbnailOptions | null };
  get_audio_file_info: { path: string };
  get_detailed_image_info: { path: string };
  get_detailed_media_info: { path: string };
  get_detailed_media_info_batch: { paths: string[] };
  get_media_info: { path: string };
  media_task_cancel_task: { id: string };
  media_task_clear_by_type: { taskType?: string | null };
  media_task_clear_by_type_with_stop: { taskType?: string | null; stopRunning?: boolean | null };
  media_task_has_running_by_type: { taskType?: string | null };
  probe_media_card_batch: { paths: string[]; thumbnailOptions?: ThumbnailOptions | null };
  probe_media_info: { path: string };
  probe_media_info_batch: { paths: string[] };
  write_media_metadata: { args: WriteMetadataArgs };
  audio_player_get_duration: Record<never, never>;
  audio_player_get_position: Record<never, never>;
  audio_player_open: { path: string };
  audio_player_pause: Record<never, never>;
  audio_player_play: Record<never, never>;
  audio_player_seek: { position: number };
  audio_player_set_volume: { volume: number };
  audio_player_stop: Record<never, never>;
  prepare_video_for_web_playback: { path: string };
  video_mse_stream_close: Record<never, never>;
  video_mse_stream_open: { path: string; startSeconds?: number | null; chunkChannel: ChannelArg };
  video_player_close: Record<never, never>;
  video_player_get_duration: Record<never, never>;
  video_player_get_position: Record<never, never>;
  video_player_get_size: Record<never, never>;
  video_player_open: { path: string; preview?: PreviewSize | null; frameChannel?: ChannelArg | null };
  video_player_pause: Record<never, never>;
  video_player_play: Record<never, never>;
  video_player_seek: { position: number };
  video_player_set_volume: { volume: number };
  auth_exchange_code: { input: AuthExchangeCodeInput };
  clear_task_history: { taskType?: string | null };
  delete_task_history: { id: string };
  export_logs_archive: Record<never, never>;
  get_device_id: Record<never, never>;
  get_my_files: { limit?: number | null; offset?: number | null; keyword?: string | null; sortBy?: string | null; sortOrder?: string | null; mediaType?: string | null };
  get_task_history: { limit?: number | null; offset?: number | null; taskType?: string | null; keyword?: string | null; sortBy?: string | null; sortOrder?: string | null };
  report_client_log: { log: ClientLogInput };
  run_self_check: Record<never, never>;
  updater_guard_get_status: Record<never, never>;
  updater_guard_report_failure: { reason?: string | null };
  updater_guard_report_success: Record<never, never>;
  updater_guard_reset: Record<never, never>;
}

/** What each command answers. */
export interface CommandAnswers {
  media_task_submit: { pending_count: number };
  check_hardware_acceleration: HardwareEncoderSupport;
  compress_audio_file: null;
  compress_image_file: null;
  compress_video_file: null;
  convert_audio_file: null;
  generate_media_thumbnail: null;
  get_audio_file_info: AudioFileInfo;
  get_detailed_image_info: MediaDetails;
  get_detailed_media_info: MediaDetails;
  get_detailed_media_info_batch: MediaDetails[];
  get_media_info: MediaInfoSummary;
  media_task_cancel_task: null;
  media_task_clear_by_type: number;
  media_task_clear_by_type_with_stop: number;
  media_task_has_running_by_type: boolean;
  probe_media_card_batch: MediaCard[];
  probe_media_info: MediaProbe;
  probe_media_info_batch: MediaProbe[];
  write_media_metadata: null;
  audio_player_get_duration: number | null;
  audio_player_get_position: number | null;
  audio_player_open: string;
  audio_player_pause: null;
  audio_player_play: null;
  audio_player_seek: null;
  audio_player_set_volume: null;
  audio_player_stop: null;
  prepare_video_for_web_playback: WebPlaybackPreparation;
  video_mse_stream_close: null;
  video_mse_stream_open: null;
  video_player_close: null;
  video_player_get_duration: number | null;
  video_player_get_position: number | null;
  video_player_get_size: [number, number];
  video_player_open: null;
  video_player_pause: null;
  video_player_play: null;
  video_player_seek: null;
  video_player_set_volume: null;
  auth_exchange_code: AuthTokenResponse;
  clear_task_history: null;
  delete_task_history: null;
  export_logs_archive: string;
  get_device_id: string;
  get_my_files: MyFileItem[];
  get_task_history: TaskHistoryItem[];
  report_client_log: null;
  run_self_check: SelfCheckReport;
  updater_guard_get_status: UpdaterGuardStatus;
  updater_guard_report_failure: UpdaterGuardStatus;
  updater_guard_report_success: UpdaterGuardStatus;
  updater_guard_reset: null;
}

export type CommandName = keyof CommandArgs;
