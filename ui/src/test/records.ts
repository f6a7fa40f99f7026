// Records as the native side writes them (every key present), for tests that need only a few
// of their values.
import type { MediaStreamInfo, NormalizedMediaDetails, ProbeBaseInfo, VideoProbeDetails } from '../bridge/types';

export const streamInfo = (fields: Partial<MediaStreamInfo> = {}): MediaStreamInfo => ({
  index: 0,
  codec_type: '',
  codec_name: '',
  codec_long_name: null,
  time_base: null,
  pix_fmt: null,
  width: null,
  height: null,
  frame_rate: null,
  channels: null,
  sample_rate: null,
  bit_rate: null,
  bit_depth: null,
  bits_per_sample: null,
  ...fields,
});

export const probeBase = (fields: Partial<ProbeBaseInfo> & { path: string }): ProbeBaseInfo => ({
  extension: '',
  size: 0,
  format_name: null,
  format_long_name: null,
  duration: null,
  tags: {},
  ...fields,
});

export const videoProbeDetails = (fields: Partial<VideoProbeDetails> = {}): VideoProbeDetails => ({
  primary_video_stream_index: null,
  width: null,
  height: null,
  frame_rate: null,
  pixel_format: null,
  video_codec: null,
  video_bit_rate: null,
  audio_stream_count: 0,
  streams: [],
  ...fields,
});

/** The details the probe gives the page for the file at `path` with these streams. */
export const mediaDetails = (
  path: string,
  streams: MediaStreamInfo[],
  fields: Partial<NormalizedMediaDetails> = {},
): NormalizedMediaDetails => {
  const name = path.split('/').pop()!;
  const extension = name.split('.').pop()!;
  return {
    path,
    extension,
    format: extension,
    format_names: extension,
    format_long_name: null,
    duration: 1,
    size: 1000,
    streams,
    tags: {},
    stream_tags: [],
    title: name.replace(/\.[^.]+$/, ''),
    resolution: '',
    ...fields,
  };
};
