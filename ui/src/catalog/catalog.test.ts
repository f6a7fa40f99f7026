import { describe, expect, it } from 'vitest';
import {
  ALL_FORMATS,
  AUDIO_ENCODER_OPTIONS,
  AUDIO_ENCODERS,
  AUDIO_FORMAT_ENCODERS,
  AUDIO_FORMATS,
  CONTAINER_ENCODERS,
  FORMAT_CATALOG,
  FORMAT_CATEGORIES,
  getAudioEncoderCapability,
  getAudioFormatEncoders,
  getContainerEncoders,
  getImageEncoderCapability,
  getImageFormatEncoder,
  getVideoEncoderCapability,
  IMAGE_ENCODERS,
  IMAGE_FORMAT_ENCODERS,
  IMAGE_FORMATS,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  sourceContainerRow,
  VIDEO_ENCODER_OPTIONS,
  VIDEO_ENCODERS,
  VIDEO_FORMATS,
} from './index';

describe('format catalogue', () => {
  it('lists the formats of each category in order', () => {
    expect(AUDIO_FORMATS).toEqual([
      'mp3',
      'm4a',
      'wav',
      'flac',
      'ogg',
      'aac',
      'ac3',
      'mp2',
      'm4b',
      'ape',
      'caf',
      'aiff',
      'm4r',
    ]);
    expect(VIDEO_FORMATS).toEqual(['mp4', 'mov', 'mkv', 'avi', 'wmv', 'webm', 'flv', '3gp', 'mpg', 'vob', 'ogv']);
    expect(IMAGE_FORMATS).toEqual(['jpg', 'png', 'webp', 'gif', 'apng', 'tiff', 'bmp', 'ico']);
    expect(ALL_FORMATS).toHaveLength(32);
    expect(ALL_FORMATS).toEqual([...AUDIO_FORMATS, ...VIDEO_FORMATS, ...IMAGE_FORMATS]);
    expect(FORMAT_CATEGORIES.map((c) => [c.id, c.label])).toEqual([
      ['audio', 'Audio'],
      ['video', 'Video'],
      ['image', 'Image'],
    ]);
  });

  it('labels entries by their identifier except where the catalogue names them otherwise', () => {
    const renamed = FORMAT_CATALOG.filter((e) => e.label !== e.id.toUpperCase()).map((e) => [e.id, e.label]);
    expect(renamed).toEqual([
      ['webm', 'WebM'],
      ['jpg', 'JPEG'],
    ]);
  });

  it.each([
    ['mp3', true, false, false],
    ['ogv', false, true, false],
    ['ico', false, false, true],
    // Table keys outside the catalogue cannot be chosen or added.
    ['opus', false, false, false],
    ['ts', false, false, false],
    ['heic', false, false, false],
    ['MP3', false, false, false],
    [undefined, false, false, false],
  ])('classifies %s', (format, audio, video, image) => {
    expect([isAudioFormat(format), isVideoFormat(format), isImageFormat(format)]).toEqual([audio, video, image]);
  });
});

describe('capability tables', () => {
  it('gives H.264 its limits and the encoders without a row nothing', () => {
    const h264 = getVideoEncoderCapability('h264');
    expect(h264).toMatchObject({
      maxResolution: { width: 4096, height: 2304 },
      maxFrameRate: 60,
      minBitrate: 256,
      maxBitrate: 50000,
      defaultResolution: '1920x1080',
      defaultFrameRate: 30,
      defaultBitrate: 1000,
      colorDepths: [8, 10],
    });
    expect(getVideoEncoderCapability('prores_ks')?.gopOptions).toEqual(['1']);
    expect(getVideoEncoderCapability('mjpeg')?.gopOptions).toEqual(['12', '15', '18', '24', '30', '48', '60']);
    for (const name of ['libxvid', 'h263', 'constructor', undefined]) {
      expect(getVideoEncoderCapability(name)).toBeUndefined();
    }
  });

  it('has a row for the first video encoder of every container, WebM and OGV included', () => {
    const unbuildable = Object.entries(CONTAINER_ENCODERS)
      .filter(([, row]) => row.videoEncoders.length > 0 && !getVideoEncoderCapability(row.videoEncoders[0]))
      .map(([format]) => format);
    expect(unbuildable).toEqual([]);
  });

  it.each([
    ['libvpx', ['cbr', 'vbr']],
    ['libvpx-vp9', ['cbr', 'vbr']],
    ['libtheora', ['vbr']],
    ['h264', undefined],
  ])('names the bit-rate modes %s honours', (encoder, modes) => {
    expect(getVideoEncoderCapability(encoder)?.rateControls).toEqual(modes);
  });

  it.each([
    ['wav', 'pcm_s16le'],
    ['ogg', 'libopus'],
    ['caf', 'alac'],
    ['aiff', 'pcm_s16be'],
    ['mp3', 'libmp3lame'],
    ['wma', 'wmav2'],
  ])('gives %s the default audio encoder %s', (format, encoder) => {
    expect(getAudioFormatEncoders(format)?.[0]).toBe(encoder);
  });

  it.each([
    ['mts', 'ts'],
    ['m2ts', 'm2ts'],
    ['ts', 'ts'],
    ['mp4', 'mp4'],
    ['mpg', 'mpg'],
    ['mpeg', undefined],
    ['constructor', undefined],
    [undefined, undefined],
  ])('writes a source of format %s back in the container row %s', (format, row) => {
    expect(sourceContainerRow(format)).toBe(row);
  });

  it('leaves the defaults of an allowed encoder without a row absent', () => {
    for (const format of ['mpg', 'ts', 'm2ts']) expect(getContainerEncoders(format)?.audioEncoders).toContain('mp2');
    expect(getAudioEncoderCapability('mp2')).toBeUndefined();
    expect(getAudioEncoderCapability('aac')).toMatchObject({
      minSampleRate: 8000,
      maxSampleRate: 48000,
      minBitrate: 32,
      maxBitrate: 320,
      defaultSampleRate: 44100,
      defaultChannels: 2,
      defaultBitrate: 128,
      allowedChannels: [1, 2, 3, 4, 5, 6],
    });
  });

  it('has seventeen audio capability rows differing in channels and depths', () => {
    const rows = AUDIO_ENCODERS.filter((name) => getAudioEncoderCapability(name));
    expect(rows).toHaveLength(17);
    expect(getAudioEncoderCapability('ac3')?.allowedChannels).toEqual([1, 2, 6]);
    expect(getAudioEncoderCapability('pcm_f64le')).toMatchObject({
      allowedChannels: [1, 2, 3, 4, 5, 6, 7, 8],
      allowedBitDepths: [16, 24],
    });
    expect(getAudioEncoderCapability('pcm_f64be')).toBeUndefined();
  });

  it('writes ICO with the empty encoder name, at most 256 x 256', () => {
    expect(getImageFormatEncoder('ico')).toBe('');
    expect(getImageEncoderCapability('')).toEqual({
      maxWidth: 256,
      maxHeight: 256,
      defaultWidth: 256,
      defaultHeight: 256,
    });
    expect(getImageFormatEncoder('jpg')).toBe('mjpeg');
    expect(getImageEncoderCapability('xbm')).toMatchObject({ maxWidth: 32, maxHeight: 32 });
    expect(getImageFormatEncoder('apng')).toBe('apng');
  });

  it('names only encoders the native side knows, text for text', () => {
    // A row's values leave the page unchanged as `format`, `video_encoder` and `codec`: a
    // misspelt name would fail the job there, so every table entry must be a listed name.
    const videoNames = new Set<string>(VIDEO_ENCODERS);
    const audioNames = new Set<string>(AUDIO_ENCODERS);
    for (const row of Object.values(CONTAINER_ENCODERS)) {
      row.videoEncoders.forEach((name) => expect(videoNames).toContain(name));
      row.audioEncoders.forEach((name) => expect(audioNames).toContain(name));
    }
    Object.values(AUDIO_FORMAT_ENCODERS)
      .flat()
      .forEach((name) => expect(audioNames).toContain(name));
    Object.values(IMAGE_FORMAT_ENCODERS).forEach((name) => expect(IMAGE_ENCODERS).toContain(name));
    expect(JSON.stringify({ format: 'mp4', video_encoder: getContainerEncoders('mp4')?.videoEncoders[0] })).toBe(
      '{"format":"mp4","video_encoder":"h264"}',
    );
    expect(getContainerEncoders('mkv')).toEqual({
      videoEncoders: ['h264', 'h265', 'libaom-av1', 'libvpx-vp9', 'mpeg4', 'mpeg2video'],
      audioEncoders: ['aac', 'libmp3lame', 'ac3', 'flac', 'libvorbis', 'libopus'],
    });
    expect(getContainerEncoders('m4r')).toEqual({ videoEncoders: [], audioEncoders: ['aac'] });
  });

  it('splits the encoder options into 23 audio and 10 video entries', () => {
    expect(AUDIO_ENCODER_OPTIONS).toHaveLength(23);
    expect(VIDEO_ENCODER_OPTIONS.map((o) => o.value)).toEqual([
      'h264',
      'h265',
      'prores_ks',
      'libaom-av1',
      'mjpeg',
      'libvpx',
      'libvpx-vp9',
      'mpeg4',
      'mpeg2video',
      'libtheora',
    ]);
    const labelled = new Set(AUDIO_ENCODER_OPTIONS.map((o) => o.value as string));
    expect(['pcm_s32le', 'pcm_f32le', 'pcm_f64le', 'pcm_u8'].filter((e) => labelled.has(e))).toEqual([]);
    expect(AUDIO_ENCODER_OPTIONS.find((o) => o.value === 'pcm_mulaw')?.label).toBe('PCM μ-Law');
  });
});
