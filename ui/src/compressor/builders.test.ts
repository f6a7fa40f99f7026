import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { streamInfo } from '../test/records';
import { createCompressorTaskByPath } from '../intake/entries';
import { useSettingsStore } from '../stores/useSettingsStore';
import { defaultCompressorConfig, useCompressorStore } from './compressorStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import type { TaskItem } from '../tasks/types';
import {
  buildAudioEntry,
  buildCompressorEntry,
  footerRatio,
  replanAtRatio,
  replanVideoRatio,
  sourceColorMode,
} from './builders';
import { sourceSummary, targetSummary } from './summary';

const stream = (fields: Partial<MediaStreamInfo>): MediaStreamInfo => streamInfo({ codec_type: 'video', ...fields });

function details(
  path: string,
  streams: MediaStreamInfo[],
  extra: Partial<NormalizedMediaDetails> = {},
): NormalizedMediaDetails {
  const name = path.split('/').pop()!;
  const extension = name.split('.').pop()!;
  const video = streams.find((s) => s.codec_type === 'video' && s.width && s.height);
  return {
    path,
    extension,
    format: extension,
    format_names: extension,
    title: name.replace(/\.[^.]+$/, ''),
    format_long_name: null,
    duration: 10,
    size: 1_410_000,
    streams,
    tags: {},
    stream_tags: streams.map(() => ({})),
    resolution: video ? `${video.width}*${video.height}` : '',
    ...extra,
  };
}

const entryFor = (path: string, ratio = 50): TaskItem =>
  createCompressorTaskByPath(path, { args: { ratio, quality: ratio } })!;

const probed = (path: string, media: NormalizedMediaDetails, ratio = 50): TaskItem => {
  const entry = entryFor(path, ratio);
  const built = buildCompressorEntry(entry, media);
  return { ...entry, ...built, args: built.args as TaskItem['args'] };
};

const H264_1080P = details('/in/clip.mp4', [
  stream({ index: 0, codec_name: 'h264', width: 1920, height: 1080, bit_rate: 8_000_000, frame_rate: '30/1' }),
  stream({ index: 1, codec_type: 'audio', codec_name: 'aac', bit_rate: 128_000, sample_rate: 48000, channels: 2 }),
]);
const MP3 = details('/in/song.mp3', [
  stream({ codec_type: 'audio', codec_name: 'mp3', bit_rate: 320_000, sample_rate: 44100, channels: 2 }),
]);
const WAV = details('/in/take.wav', [
  stream({
    codec_type: 'audio',
    codec_name: 'pcm_s16le',
    bit_rate: 1_411_200,
    sample_rate: 44100,
    channels: 2,
    bits_per_sample: 16,
  }),
]);
const PNG = details('/in/still.png', [
  stream({ codec_name: 'png', width: 320, height: 180, pix_fmt: 'rgba', frame_rate: '25/1' }),
]);

beforeEach(() => useSettingsStore.setState({ outputPath: '/out' }));

describe('video builder', () => {
  // Without a frame rate the job keeps the source's own stamps (a variable-rate recording's
  // too): the page names none of its own, neither the source's average nor the plan's.
  it('keeps the source container, codec and timing and plans the rest at ratio 20', () => {
    const entry = probed('/in/clip.mp4', H264_1080P, 20);
    expect(entry).toMatchObject({ fileType: 'video', taskType: 'compress-video', outputTitle: 'clip' });
    expect(entry.args).toMatchObject({
      task_id: entry.id,
      input_path: '/in/clip.mp4',
      format: 'mp4',
      codec: 'h264',
      preset: 'slow',
      ratio: 20,
      quality: 20,
      frame_rate: undefined,
      // 60 frames x 1.96 = 118, the nearest offered interval is 120.
      keyframe_interval: 120,
      // 8000 x 0.32 = 2560 at 18 of 30 frames per second.
      bitrate: 1536,
      resolution: '1920x1080',
      // The track takes the planned rate (128 x 0.48), not the source's.
      audio_tracks: [{ source_stream_index: 1, codec: 'aac', bitrate: 61, sample_rate: 48000, channels: 2 }],
    });
  });

  it('plans a WebM whose streams name no bit rate from the file size, never above it', () => {
    // 150 kB over 3 s is 400 kbit/s in all; less 128 for the unnamed sound, 272 for the picture.
    const webm = details(
      '/in/low.webm',
      [
        stream({ index: 0, codec_name: 'vp8', width: 320, height: 240, bit_rate: null, frame_rate: '25.00' }),
        stream({ index: 1, codec_type: 'audio', codec_name: 'opus', bit_rate: null, sample_rate: 48000, channels: 2 }),
      ],
      { size: 150_000, duration: 3 },
    );
    const { args } = probed('/in/low.webm', webm, 20);
    expect(args.bitrate).toBeLessThanOrEqual(272);
    expect((args.audio_tracks as { bitrate: number }[])[0].bitrate).toBeLessThan(128);
  });

  it('maps the probed codec name and falls back to the container encoder it allows', () => {
    const hevc = details('/in/a.mkv', [stream({ codec_name: 'HEVC', width: 640, height: 360 })]);
    expect(probed('/in/a.mkv', hevc).args).toMatchObject({ codec: 'h265', format: 'mkv', audio_tracks: [] });
    const vp9InAvi = details('/in/b.avi', [stream({ codec_name: 'vp9' })]);
    expect(probed('/in/b.avi', vp9InAvi).args.codec).toBe('mpeg4');
    // Without a frame rate the planner's own rate is dropped as well.
    expect(probed('/in/b.avi', vp9InAvi).args.frame_rate).toBeUndefined();
  });

  it('sends the frame rate the user picked, through every re-plan', () => {
    const entry = probed('/in/clip.mp4', H264_1080P, 20);
    const picked = { ...entry, args: { ...entry.args, frame_rate: '24' } };
    expect(buildCompressorEntry(picked, H264_1080P).args?.frame_rate).toBe('24');
    expect(replanAtRatio(picked, 60).args?.frame_rate).toBe('24');
    const slid = { ...picked, args: { ...picked.args, ...replanVideoRatio(picked, 70) } };
    expect(slid.args.frame_rate).toBe('24');
  });

  it('compresses a Theora ".ogg" as the video it is, with its sound', () => {
    const ogg = details(
      '/in/film.ogg',
      [
        stream({ index: 0, codec_name: 'theora', width: 160, height: 120, bit_rate: null, frame_rate: '25.00' }),
        stream({
          index: 1,
          codec_type: 'audio',
          codec_name: 'vorbis',
          bit_rate: 80_000,
          sample_rate: 44100,
          channels: 1,
        }),
      ],
      { size: 111_527, duration: 2 },
    );
    const entry = probed('/in/film.ogg', ogg, 20);
    expect(entry).toMatchObject({ fileType: 'video', taskType: 'compress-video' });
    expect(entry.args).toMatchObject({ format: 'ogv', codec: 'libtheora', output_path: undefined, ratio: 20 });
    expect((entry.args.audio_tracks as { codec: string }[])[0].codec).toBe('libvorbis');
    // A sound-only ".ogg" stays a sound.
    const song = details('/in/song.ogg', [
      stream({
        index: 0,
        codec_type: 'audio',
        codec_name: 'vorbis',
        bit_rate: 128_000,
        sample_rate: 44100,
        channels: 2,
      }),
    ]);
    expect(probed('/in/song.ogg', song)).toMatchObject({ fileType: 'audio', taskType: 'compress-audio' });
  });

  // A camcorder's ".mts" is the transport stream the same bytes named ".ts" are: its own
  // row keeps AC-3 5.1 as AAC 5.1, where the catalogue's ".mpg" would hold MP2 stereo.
  it.each([
    ['/in/cam.MTS', 'ts'],
    ['/in/disc.m2ts', 'm2ts'],
    ['/in/broadcast.ts', 'ts'],
  ])('compresses %s in its transport-stream row %s, keeping 5.1', (path, format) => {
    const extension = path.split('.').pop()!.toLowerCase();
    const camcorder = details(
      path,
      [
        stream({ index: 0, codec_name: 'h264', width: 1920, height: 1080, bit_rate: null, frame_rate: '25.00' }),
        stream({
          index: 1,
          codec_type: 'audio',
          codec_name: 'ac3',
          bit_rate: 448_000,
          sample_rate: 48000,
          channels: 6,
        }),
      ],
      { extension, format: extension },
    );
    const { args } = probed(path, camcorder, 20);
    expect(args.format).toBe(format);
    expect(args.audio_tracks).toMatchObject([{ source_stream_index: 1, codec: 'aac', channels: 6 }]);
  });

  it('re-plans from the source on the dialog slider, the same each time', () => {
    const entry = probed('/in/clip.mp4', H264_1080P, 20);
    const at50 = replanVideoRatio(entry, 49.6);
    expect(at50).toMatchObject({ ratio: 50, codec: 'h264', bitrate: 3527, keyframe_interval: 120 });
    expect(at50).not.toHaveProperty('frame_rate');
    expect(at50.audio_tracks).toEqual([
      { source_stream_index: 1, codec: 'aac', bitrate: 86, sample_rate: 48000, channels: 2 },
    ]);
    const moved = { ...entry, args: { ...entry.args, ...at50 } };
    expect(replanVideoRatio(moved, 50)).toEqual(at50);
    expect(replanVideoRatio(entry, 0).ratio).toBe(10);
  });
});

describe('audio builder', () => {
  it('keeps an MP3 and plans 192 kbit/s at 32000 Hz, a rate the encoder takes', () => {
    const entry = probed('/in/song.mp3', MP3);
    expect(entry).toMatchObject({ fileType: 'audio', taskType: 'compress-audio', outputTitle: 'song' });
    expect(entry.args).toMatchObject({
      format: 'mp3',
      codec: 'libmp3lame',
      bitrate: 192,
      sample_rate: 32000,
      channels: 2,
      bit_depth: 16,
      ratio: 50,
      output_path: '/in/song.mp3',
    });
  });

  it('keeps a WAV file with its PCM codec over the intake default', () => {
    expect(probed('/in/take.wav', WAV).args).toMatchObject({ format: 'wav', codec: 'pcm_s16le', bit_depth: 16 });
  });

  it('plans an .oga from its own rate, as an .ogg: its spelling hides no hint', () => {
    const voice = (path: string) =>
      details(path, [
        stream({ codec_type: 'audio', codec_name: 'vorbis', bit_rate: 64_000, sample_rate: 44100, channels: 2 }),
      ]);
    const oga = probed('/in/voice.oga', voice('/in/voice.oga'));
    const ogg = probed('/in/voice.ogg', voice('/in/voice.ogg'));
    expect(oga.args).toMatchObject({ format: 'ogg', codec: 'libvorbis' });
    expect(oga.args.bitrate).toBe(ogg.args.bitrate);
    expect(oga.args.bitrate as number).toBeLessThanOrEqual(64);
  });

  it('re-plans with the format chosen in the dialog', () => {
    const entry = probed('/in/song.mp3', MP3);
    const changed = buildAudioEntry(entry, MP3, { format: 'm4a' });
    // Another format than the source's: the tier defaults apply.
    expect(changed.args).toMatchObject({ format: 'm4a', codec: 'aac', bitrate: 128, sample_rate: 44100 });
    const back = buildAudioEntry({ ...entry, args: changed.args as TaskItem['args'] }, MP3, { format: 'mp3' });
    expect(back.args).toMatchObject({ format: 'mp3', codec: 'libmp3lame', bitrate: 192 });
  });
});

describe('image builder', () => {
  it('keeps the size and colour mode of a PNG and the page quality', () => {
    const entry = probed('/in/still.png', PNG);
    expect(entry).toMatchObject({ fileType: 'image', taskType: 'compress-image', outputTitle: 'still' });
    expect(entry.args).toMatchObject({
      format: 'png',
      width: 320,
      height: 180,
      color_mode: 'RGBA',
      quality: 50,
      dpi: 150,
      frame_rate: '25/1',
      keep_transparency: true,
      output_path: '/out/still.png',
    });
  });

  it('makes a probed GIF an image entry', () => {
    const gif = details('/in/anim.gif', [stream({ codec_name: 'gif', width: 10, height: 10, pix_fmt: 'bgra' })]);
    expect(probed('/in/anim.gif', gif)).toMatchObject({ fileType: 'image', taskType: 'compress-image' });
  });

  it.each([
    ['gray16le', {}, {}, 'Gray'],
    ['ya8', {}, {}, 'Gray'],
    ['argb', {}, {}, 'RGBA'],
    ['cmyk', {}, {}, 'CMYK'],
    ['rgb24', {}, {}, 'RGB'],
    ['pal8', { colormode: ' P ' }, {}, 'P'],
    ['yuvj420p', {}, { color_mode: 'YCbCr' }, 'YCbCr'],
    ['yuvj420p', {}, {}, undefined],
  ])('reads the colour mode of %s', (pix_fmt, streamTags, tags, mode) => {
    const media = details('/in/x.jpg', [stream({ pix_fmt })], { stream_tags: [streamTags], tags });
    expect(sourceColorMode(media)).toBe(mode);
  });

  it('takes the source quality and DPI from the tags', () => {
    const tags = { quality: '85', dpi_x: '299.6' };
    const media = details('/in/x.jpg', [stream({ codec_name: 'mjpeg', width: 8, height: 8 })], { tags });
    expect(probed('/in/x.jpg', { ...media }).args).toMatchObject({ quality: 50, dpi: 300 });
    const noQuality = { ...entryFor('/in/x.jpg'), args: { task_id: 'x', input_path: '/in/x.jpg', format: 'jpg' } };
    expect(buildCompressorEntry(noQuality, media).args).toMatchObject({ quality: 85 });
    const unusable = { ...media, tags: { quality: '0', 'exif.JPEGInterchangeFormatLength': '64' } };
    expect(buildCompressorEntry(noQuality, unusable).args).toMatchObject({ quality: 64, dpi: 150 });
  });
});

describe('footer slider', () => {
  it('shows the quality while the list holds a picture, else the ratio', () => {
    const config = { ratio: 30, quality: 70 };
    expect(footerRatio([probed('/in/song.mp3', MP3)], config)).toBe(30);
    expect(footerRatio([probed('/in/song.mp3', MP3), entryFor('/in/a.gif')], config)).toBe(70);
    expect(footerRatio([], {})).toBe(50);
  });

  it('re-plans every kind at 80 and gives edited names back', () => {
    const video = { ...probed('/in/clip.mp4', H264_1080P), outputTitle: 'edited' };
    const audio = probed('/in/song.mp3', MP3);
    const image = probed('/in/still.png', PNG);
    const v = replanAtRatio(video, 80);
    expect(v.outputTitle).toBe('clip');
    // 8000 x 0.83 = 6640 at 27 of 30 frames per second.
    expect(v.args).toMatchObject({ ratio: 80, quality: 80, preset: 'medium', bitrate: 5976, frame_rate: undefined });
    expect(replanAtRatio(audio, 80).args).toMatchObject({ ratio: 80, bitrate: 269, sample_rate: 44100 });
    expect(replanAtRatio(image, 80).args).toMatchObject({ ratio: 80, quality: 80, color_mode: 'RGBA', dpi: 150 });
  });

  it('only sets the fields of an entry not yet probed', () => {
    const entry = entryFor('/in/clip.mov');
    expect(replanAtRatio(entry, 35)).toEqual({ args: { ...entry.args, ratio: 35, format: 'mov' } });
    expect(replanAtRatio(entryFor('/in/a.gif'), 35).args).toMatchObject({ ratio: 35, quality: 35 });
  });
});

describe('card summaries', () => {
  it('writes audio and picture sizes without decimals and video sizes with two', () => {
    expect(sourceSummary(probed('/in/song.mp3', MP3))).toEqual(['MP3', '1 MB', '44100Hz', '320kbps']);
    expect(sourceSummary(probed('/in/clip.mp4', H264_1080P))).toEqual(['mp4', '1.34 MB', '1920*1080', '8000kbps']);
    expect(sourceSummary(probed('/in/still.png', PNG))).toEqual(['png', '1 MB', '320x180', '25/1']);
    expect(sourceSummary(entryFor('/in/x.wav'))).toEqual(['-', '0 B', '-', 'auto']);
  });

  it('shows the planned output with "auto" for what is not set', () => {
    const video = probed('/in/clip.mp4', H264_1080P);
    const exact = {
      ...video,
      args: { ...video.args, bitrate: 1000, rc_mode: 'cbr', audio_tracks: [{ bitrate: 128 }] },
    };
    expect(targetSummary(exact)).toEqual(['mp4', '1.34 MB', '1920x1080', '1000kbps']);
    expect(targetSummary({ ...exact, args: { ...exact.args, rc_mode: 'vbr' } })[1]).toBe('~1.34 MB');
    expect(targetSummary(probed('/in/song.mp3', MP3))).toEqual(['MP3', '234.38 KB', '32000Hz', '192kbps']);
    expect(targetSummary(entryFor('/in/x.png'))).toEqual(['png', 'auto', 'auto', 'auto']);
  });

  it("shows a finished entry's real output size, not the estimate", () => {
    const song = probed('/in/song.mp3', MP3);
    expect(targetSummary({ ...song, status: 'finished', outputSize: 1_363_148 })[1]).toBe('1.30 MB');
    expect(targetSummary({ ...song, status: 'processing', outputSize: 1_363_148 })[1]).toBe('234.38 KB');
  });
});

it('starts from the page configuration', () => {
  expect(defaultCompressorConfig).toEqual({ args: { ratio: 50, quality: 50 } });
});

describe('submission', () => {
  it('names every output after its title and format, without a route and under fresh ids', async () => {
    const addTasks = vi.spyOn(mediaTaskQueue, 'addTasks').mockResolvedValue(undefined);
    useSettingsStore.setState({ outputPath: '', useHardwareAcceleration: true, useUltraFastSpeed: false });
    const audio = probed('/in/song.mp3', MP3);
    const noFormat = { ...audio, args: { ...audio.args, format: '' } };
    const video = { ...probed('/in/clip.mp4', H264_1080P), outputTitle: 'short' };
    const unprobedVideo = { ...entryFor('/in/x.mp4'), args: { task_id: 'v', input_path: '/in/x.mp4' } };
    const image = probed('/in/still.png', PNG);
    const tasks = [noFormat, video, unprobedVideo, image];
    useCompressorStore.setState({ tasks, taskIndexById: Object.fromEntries(tasks.map((t, i) => [t.id, i])) });
    await useCompressorStore.getState().pushTasksToQueue();
    const [requests, priority, route] = addTasks.mock.calls[0];
    expect([priority, route]).toEqual(['normal', undefined]);
    // What goes over the wire, keys outside a type's record included (the native side skips those).
    const sent = (r: (typeof requests)[number]): Record<string, unknown> => ({ ...r.args });
    expect(requests.map((r) => [r.type, sent(r).format, r.args.output_path])).toEqual([
      ['compress-audio', 'mp3', '/in/song.mp3'],
      ['compress-video', 'mp4', '/in/short.mp4'],
      ['compress-video', 'mp4', '/in/x.mp4'],
      ['compress-image', 'png', '/in/still.png'],
    ]);
    expect(
      requests.every((r) => sent(r).use_hardware_acceleration === true && sent(r).use_ultra_fast_speed === false),
    ).toBe(true);
    expect(requests.map((r) => r.args.task_id)).not.toContain(video.id);
    expect(useCompressorStore.getState().tasks.map((t) => t.status)).toEqual(['queued', 'queued', 'queued', 'queued']);
    addTasks.mockRestore();
  });
});
