// Records that cross the bridge, as the native side reads and writes them.

export interface HardwareEncoderSupport {
  h264_hardware: boolean;
  hevc_hardware: boolean;
  prores_hardware: boolean;
}

export interface SelfCheckReport {
  fs_permission: boolean;
  fs_error: string | null;
}

export type MediaInfoSummary = Record<string, unknown>;

export interface WriteMetadataArgs {
  input_path: string;
  output_path: string;
  metadata: Record<string, string>;
}

export interface ClientLogInput {
  level: string;
  category: string;
  message: string;
  stack?: string;
  url?: string;
  meta?: unknown;
  timestamp?: number;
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

export interface UpdaterGuardStatus {
  shouldForceUpdate: boolean;
  effectiveFailCount: number;
  lastSuccessAtMs: number | null;
}

export interface MediaTaskRequest {
  type: string;
  args: Record<string, unknown>;
}

export type AudioConversionArgs = Record<string, unknown> & { task_id: string; input_path: string; format: string };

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

export interface PreviewSize {
  width: number;
  height: number;
}

export interface WebPlaybackPreparation {
  playPath: string;
  prepared: boolean;
  reason: string;
}

export interface ThumbnailOptions {
  width?: number;
  height?: number;
  fitMode?: 'contain' | 'cover' | string;
}

export interface ThumbnailResult {
  thumbnailPath: string;
  dataUrl: string | null;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
}

export interface ThumbnailAnswer {
  requestId: string;
  result: ThumbnailResult | null;
  error: string | null;
}

export interface MediaStreamInfo {
  index: number;
  codec_type: string;
  codec_name: string;
  codec_long_name?: string | null;
  time_base?: string | null;
  pix_fmt?: string | null;
  width?: number | null;
  height?: number | null;
  frame_rate?: string | null;
  channels?: number | null;
  sample_rate?: number | null;
  bit_rate?: number | null;
  bit_depth?: number | null;
  bits_per_sample?: number | null;
  tags?: Record<string, string>;
}

export interface MediaDetails {
  path: string;
  extension: string;
  format_names: string;
  format_long_name?: string | null;
  duration: number;
  size: number;
  streams: MediaStreamInfo[];
  tags: Record<string, string>;
  stream_tags: Record<string, string>[];
  title?: string;
}

export interface NormalizedMediaDetails extends MediaDetails {
  format: string;
  resolution: string;
  title: string;
}

export type MediaKind = 'video' | 'audio' | 'image' | 'unknown';

export interface MediaProbe {
  kind: MediaKind;
  base: {
    path: string;
    extension?: string | null;
    size?: number | null;
    format_name?: string | null;
    format_long_name?: string | null;
    duration?: number | null;
    tags?: Record<string, string> | null;
  };
  details: { kind: MediaKind; details?: { streams?: MediaStreamInfo[] } & Record<string, unknown> };
}

export interface MediaCard {
  probe: MediaProbe;
  thumbnail: ThumbnailResult | null;
}

export interface MediaTaskCard {
  details: NormalizedMediaDetails;
  thumbnailPath?: string;
}

export interface MediaTaskEvent {
  task_id: string;
  task_type: string;
  file_type: string;
  event_type: 'progress' | 'complete' | 'error';
  progress: number | null;
  output_path: string | null;
  output_size: number | null;
  error_message: string | null;
}
