import { describe, expect, it } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { streamInfo } from '../test/records';
import { FORMAT_CATALOG } from '../catalog';
import { createConverterTaskByPath } from '../intake/entries';
import type { TaskItem } from '../tasks/types';
import {
  audioTracksFor,
  buildConverterEntryUpdate,
  entrySelectorPatch,
  formatChoice,
  NO_AUDIO_STREAM,
  sampleRateOffer,
} from './builder';
import { withRecent } from './recents';
import { sourceSummary, targetSummary } from './summaries';

const h264 = (extra: Partial<MediaStreamInfo> = {}): MediaStreamInfo =>
  streamInfo({
    index: 0,
    codec_type: 'video',
    codec_name: 'h264',
    width: 1280,
    height: 720,
    frame_rate: '25.00',
    bit_rate: 2_500_000,
    ...extra,
  });
const aac = (index = 1, extra: Partial<MediaStreamInfo> = {}): MediaStreamInfo =>
  streamInfo({
    index,
    codec_type: 'audio',
    codec_name: 'aac',
    sample_rate: 48000,
    channels: 2,
    bit_rate: 128_000,
    ...extra,
  });

function detailsOf(path: string, streams: MediaStreamInfo[]): NormalizedMediaDetails {
  const name = path.split('/').pop()!;
  const extension = name.split('.').pop()!;
  return {
    path,
    extension,
    format: extension,
    format_names: extension,
    format_long_name: null,
    duration: 3,
    size: 1000,
    streams,
    tags: {},
    stream_tags: [],
    title: name.replace(/\.[^.]+$/, ''),
    resolution: '',
  };
}

const entryFor = (path: string) => createConverterTaskByPath(path, { taskType: 'convert-to-video', args: {} })!;

/** The entry as the probing pass leaves it. */
function probed(path: string, streams: MediaStreamInfo[]): TaskItem {
  const entry = entryFor(path);
  const patch = buildConverterEntryUpdate(entry, detailsOf(path, streams));
  return { ...entry, ...patch, args: { ...entry.args, ...patch.args } } as TaskItem;
}

const catalogEntry = (id: string) => FORMAT_CATALOG.find((e) => e.id === id)!;

describe('entry builder', () => {
  it('builds an H.264/AAC MP4 into a video target with its own size, rate and one default track', () => {
    const entry = probed('/m/clip.mp4', [h264(), aac(1)]);
    expect(entry).toMatchObject({
      taskType: 'convert-to-video',
      activeCategory: 'video',
      outputTitle: 'clip',
      status: 'idle',
    });
    expect(entry.args).toEqual({
      task_id: entry.id,
      input_path: '/m/clip.mp4',
      format: 'mp4',
      resolution: '1280x720',
      frame_rate: '25.00',
      video_bitrate: 2500,
      video_encoder: 'h264',
      // No rate or channel count: the job keeps the source's unless the user picks them.
      audio_tracks: [{ source_stream_index: 1, codec: 'aac', bitrate: 128 }],
      input_file_type: 'video',
    });
  });

  // The jobs take a GIF of a Theora .ogg only when told it is a video; the extension alone
  // makes it sound.
  it.each([
    ['/m/film.ogg', [streamInfo({ index: 0, codec_type: 'video', codec_name: 'theora' })], 'video'],
    ['/m/song.ogg', [aac(0, { codec_name: 'vorbis' })], 'audio'],
    [
      '/m/song.mp3',
      [aac(0, { codec_name: 'mp3' }), streamInfo({ index: 1, codec_type: 'video', codec_name: 'mjpeg' })],
      'audio',
    ],
    ['/m/motion.avi', [streamInfo({ index: 0, codec_type: 'video', codec_name: 'mjpeg' }), aac(1)], 'video'],
    ['/m/voice.mp4', [aac(0)], 'audio'],
    ['/m/photo.png', [streamInfo({ index: 0, codec_type: 'video', codec_name: 'png' })], 'image'],
    ['/m/loop.gif', [streamInfo({ index: 0, codec_type: 'video', codec_name: 'gif' })], 'image'],
  ])('sends what the probe found in %s as its file type', (path, streams, kind) => {
    const entry = probed(path, streams as MediaStreamInfo[]);
    expect(entry.args.input_file_type).toBe(kind);
    const asVideo = buildConverterEntryUpdate(
      { ...entry, activeCategory: 'video' },
      detailsOf(path, streams as MediaStreamInfo[]),
    );
    expect(asVideo.args?.input_file_type).toBe(kind);
  });

  it.each([
    [
      'a missing size, rate and bit rate',
      h264({ width: null, height: null, frame_rate: null, bit_rate: null }),
      '1920x1080',
      '30',
      1000,
    ],
    ['a bit rate below 500 bit/s', h264({ bit_rate: 400 }), '1280x720', '25.00', 1],
    ['a bit rate rounding up', h264({ bit_rate: 2_499_500 }), '1280x720', '25.00', 2500],
  ])('fills in the defaults for %s', (_, video, resolution, frameRate, bitrate) => {
    const { args } = probed('/m/clip.mkv', [video]);
    expect([args.resolution, args.frame_rate, args.video_bitrate, args.audio_tracks]).toEqual([
      resolution,
      frameRate,
      bitrate,
      [],
    ]);
  });

  it('builds an MP3 into an audio target with the LAME encoder', () => {
    const entry = probed('/m/song.mp3', [aac(0, { codec_name: 'mp3' })]);
    expect(entry.taskType).toBe('convert-to-audio');
    expect(entry.args.format).toBe('mp3');
    expect(entry.args.audio_tracks).toEqual([{ source_stream_index: 0, codec: 'libmp3lame', bitrate: 128 }]);
  });

  it('gives an audio encoder without a capability row no track defaults', () => {
    const entry = probed('/m/old.mp2', [aac(0)]);
    expect(entry.args.audio_tracks).toEqual([{ source_stream_index: 0, codec: 'mp2', bitrate: undefined }]);
  });

  it.each([
    ['/m/clip.webm', 'libvpx', 'libopus'],
    ['/m/clip.ogv', 'libtheora', 'libvorbis'],
  ])("builds %s with its container's own encoders", (path, videoEncoder, audioEncoder) => {
    const entry = probed(path, [h264(), aac(1)]);
    expect(entry.taskType).toBe('convert-to-video');
    expect(entry.args.video_encoder).toBe(videoEncoder);
    expect((entry.args.audio_tracks as { codec: string }[])[0].codec).toBe(audioEncoder);
  });

  it.each([
    [{ activeCategory: 'audio', args: { format: 'opus' } }, 'aac'],
    [{ activeCategory: 'image', args: { format: 'heic' } }, 'png'],
    [{ activeCategory: 'video', args: { format: 'ts' } }, 'mp4'],
  ])('takes the category default for a format outside the catalogue (%j)', (change, lookedUp) => {
    const entry = {
      ...entryFor('/m/clip.mp4'),
      ...change,
      args: { task_id: 'x', input_path: '/m/clip.mp4', ...change.args },
    } as TaskItem;
    const patch = buildConverterEntryUpdate(entry, detailsOf('/m/clip.mp4', [h264(), aac(1)]));
    // The builder looks the default up without writing it: the format stays the entry's.
    expect(patch.args?.format).toBe(change.args.format);
    if (lookedUp === 'aac') expect((patch.args?.audio_tracks as { codec: string }[])[0].codec).toBe('aac');
    if (lookedUp === 'png') expect(patch.args?.image_encoder).toBe('png');
    if (lookedUp === 'mp4') expect(patch.args?.video_encoder).toBe('h264');
  });

  it.each([[{ format: 'png', image_encoder: 'jpeg2000' }, 'Unsupported image encoder: jpeg2000']])(
    'fails an image encoder without a row (%j)',
    (args, message) => {
      const entry = { ...entryFor('/m/a.png'), args: { task_id: 'x', input_path: '/m/a.png', ...args } } as TaskItem;
      expect(() => buildConverterEntryUpdate(entry, detailsOf('/m/a.png', [h264({ codec_name: 'png' })]))).toThrow(
        message,
      );
    },
  );

  // The source's own size goes out up to each format's own limit (not a common 4096 cap,
  // which shrank a 5842x720 panorama nobody asked to resize).
  it.each([
    ['a panorama keeps its size', '/m/pano.png', 5000, 600, { width: 5000, height: 600, image_encoder: 'png' }],
    ['a JPEG up to its own limit', '/m/wide.jpg', 70000, 600, { width: 65500, height: 600, image_encoder: 'mjpeg' }],
    ['WebP up to 16383', '/m/wide.webp', 20000, 600, { width: 16383, height: 600, image_encoder: 'webp' }],
    ['an icon up to 256', '/m/a.ico', 1024, 512, { width: 256, height: 256, image_encoder: '' }],
  ] as const)("keeps an image at its own size up to the format's limit: %s", (_, path, width, height, expected) => {
    const patch = probed(path, [h264({ codec_name: 'png', width, height })]);
    expect(patch.args).toMatchObject(expected);
    expect(patch.taskType).toBe('convert-to-image');
  });

  it("limits an image to the encoder maximum and keeps the entry's own size", () => {
    const big = probed('/m/poster.webp', [h264({ codec_name: 'webp', width: 17000, height: 3000 })]);
    expect(big.args).toMatchObject({ width: 16383, height: 3000, frame_rate: '25.00', image_encoder: 'webp' });
    expect(big.taskType).toBe('convert-to-image');
    const entry = {
      ...entryFor('/m/a.gif'),
      args: { task_id: 'x', input_path: '/m/a.gif', format: 'gif', width: 320 },
    } as TaskItem;
    const patch = buildConverterEntryUpdate(entry, detailsOf('/m/a.gif', []));
    expect(patch).toMatchObject({
      taskType: 'convert-to-animated-image',
      args: { width: 320, height: 1080, image_encoder: 'gif' },
    });
  });

  it('marks a silent source unsupported for an audio target, and a new category supported again', () => {
    const silent = probed('/m/silent.mp4', [h264()]);
    const toAudio = entrySelectorPatch(silent, { activeCategory: 'audio' });
    expect(toAudio).toMatchObject({
      status: 'unsupported',
      errorMessage: NO_AUDIO_STREAM,
      activeCategory: 'audio',
      taskType: 'convert-to-video',
    });
    expect(toAudio.args?.audio_tracks).toEqual([]);
    const audioEntry = { ...silent, ...toAudio, args: { ...silent.args, ...toAudio.args } } as TaskItem;
    expect(entrySelectorPatch(audioEntry, { activeCategory: 'image' })).toMatchObject({
      status: 'idle',
      errorMessage: undefined,
    });
  });

  it('switches an MP3 entry to video with the encoder defaults', () => {
    const song = probed('/m/song.mp3', [aac(0, { codec_name: 'mp3' })]);
    const patch = entrySelectorPatch(song, { activeCategory: 'video' });
    expect(patch.args).toMatchObject({
      resolution: '1920x1080',
      frame_rate: '30',
      video_bitrate: 1000,
      video_encoder: 'h264',
    });
    expect(patch.args?.audio_tracks).toEqual([{ source_stream_index: 0, codec: 'aac', bitrate: 128 }]);
    // A change without a category does not rebuild.
    expect(entrySelectorPatch(song, { args: { format: 'wav' } })).toEqual({
      activeCategory: 'audio',
      taskType: 'convert-to-audio',
      args: { format: 'wav' },
    });
  });
});

describe('track rule', () => {
  const details = detailsOf('/m/two.mkv', [h264(), aac(1), aac(3)]);
  it('re-points existing tracks at an audio stream and gives them the encoder', () => {
    const existing = [
      { source_stream_index: 3, codec: 'aac', bitrate: 96 },
      { source_stream_index: 0, codec: 'aac' },
      { source_stream_index: '3' },
    ];
    expect(audioTracksFor(details, 'libopus', existing)).toEqual([
      { source_stream_index: 3, codec: 'libopus', bitrate: 96 },
      { source_stream_index: 1, codec: 'libopus' },
      { source_stream_index: 1, codec: 'libopus' },
    ]);
  });
  it('makes one track per audio stream in stream order when there are none', () => {
    expect(audioTracksFor(details, 'ac3', []).map((t) => t.source_stream_index)).toEqual([1, 3]);
  });
});

describe('format choice', () => {
  const tracks = [{ source_stream_index: 1, codec: 'aac', bitrate: 128 }];
  it.each([
    [
      'wav',
      { args: { audio_tracks: tracks } },
      { taskType: 'convert-to-audio', args: { format: 'wav', audio_tracks: [{ ...tracks[0], codec: 'pcm_s16le' }] } },
    ],
    ['ogg', { args: {} }, { taskType: 'convert-to-audio', args: { format: 'ogg', audio_tracks: [] } }],
    [
      'mkv',
      { args: { audio_tracks: tracks } },
      {
        taskType: 'convert-to-video',
        args: { format: 'mkv', video_encoder: 'h264', audio_tracks: [{ ...tracks[0], codec: 'aac' }] },
      },
    ],
    [
      'webm',
      { args: {} },
      { taskType: 'convert-to-video', args: { format: 'webm', video_encoder: 'libvpx', audio_tracks: [] } },
    ],
    [
      'ico',
      { args: { width: 1920, height: 1080 } },
      { taskType: 'convert-to-image', args: { format: 'ico', image_encoder: '', width: 256, height: 256 } },
    ],
    [
      'gif',
      { args: { width: 70000, height: '1080' as unknown as number } },
      { taskType: 'convert-to-animated-image', args: { format: 'gif', image_encoder: 'gif', width: 65535 } },
    ],
    [
      'webp',
      { args: { width: 5000, height: 600 } },
      { taskType: 'convert-to-image', args: { format: 'webp', image_encoder: 'webp', width: 5000, height: 600 } },
    ],
  ])('%s', (id, config, change) => {
    expect(formatChoice(catalogEntry(id), config)).toEqual(change);
  });
});

describe('recent formats', () => {
  it('puts a choice first, once, and keeps ten', () => {
    let list = FORMAT_CATALOG.slice(0, 12).reduce((acc, e) => withRecent(acc, e), [] as ReturnType<typeof withRecent>);
    expect(list.length).toBe(10);
    list = withRecent(list, catalogEntry('flac'));
    expect(list[0]).toEqual({ id: 'flac', label: 'FLAC', category: 'audio' });
    expect(list.filter((e) => e.id === 'flac').length).toBe(1);
  });
});

describe('card summaries', () => {
  it('shows the source facts with "-" for the missing ones', () => {
    expect(sourceSummary(probed('/m/clip.mp4', [h264(), aac(1)]))).toEqual(['MP4', 'H264', '1280x720', '2500 kbps']);
    expect(sourceSummary(probed('/m/song.mp3', [aac(0, { codec_name: 'mp3', bit_rate: null })]))).toEqual([
      'mp3',
      'mp3',
      '-',
      '48000 Hz',
    ]);
    // A probe that could not read the bit rate answers 0: shown as missing, not "0 kbps".
    expect(sourceSummary(probed('/m/song.mp3', [aac(0, { codec_name: 'mp3', bit_rate: 0 })]))).toEqual([
      'mp3',
      'mp3',
      '-',
      '48000 Hz',
    ]);
    expect(sourceSummary(probed('/m/clip.mp4', [h264({ bit_rate: 0 }), aac(1)]))).toEqual([
      'MP4',
      'H264',
      '1280x720',
      '-',
    ]);
  });
  it.each([
    [
      { format: 'mp4', video_encoder: 'h264', resolution: '1280x720', audio_tracks: [{ codec: 'aac', bitrate: 128 }] },
      ['MP4', 'H264', '1280x720', 'AAC 128 kbps'],
    ],
    [{ format: 'mkv', video_encoder: 'h265', audio_tracks: [] }, ['MKV', 'H265', 'auto', '无音轨']],
    [
      { format: 'mp3', audio_tracks: [{ codec: 'libmp3lame', sample_rate: 44100 }] },
      ['MP3', 'LIBMP3LAME', 'auto', '44100 Hz'],
    ],
    [
      { format: 'gif', image_encoder: 'gif', width: 320, height: 240, frame_rate: '10' },
      ['GIF', 'GIF', '320x240', '10'],
    ],
    [{ format: 'ico', image_encoder: '', width: 256, height: 256 }, ['ICO', 'auto', '256x256', 'auto']],
    [
      { format: 'flac', audio_tracks: [{ codec: 'flac', bitrate: 128, sample_rate: 44100 }] },
      ['FLAC', 'FLAC', 'Lossless', '44100 Hz'],
    ],
    [
      { format: 'wav', audio_tracks: [{ codec: 'pcm_s16le', bitrate: 128, sample_rate: 48000 }] },
      ['WAV', 'PCM_S16LE', 'Lossless', '48000 Hz'],
    ],
    [
      { format: 'mkv', video_encoder: 'h264', resolution: '640x360', audio_tracks: [{ codec: 'flac', bitrate: 128 }] },
      ['MKV', 'H264', '640x360', 'FLAC'],
    ],
  ])('target %j', (args, cells) => {
    expect(targetSummary(args)).toEqual(cells);
  });
});

describe("the source's sound kept", () => {
  it('sends no rate or channel count until the user picks them, across format changes', () => {
    const song = probed('/m/voice.mp3', [aac(0, { codec_name: 'mp3', sample_rate: 22050, channels: 1 })]);
    const toFlac = formatChoice(catalogEntry('flac'), song);
    expect(toFlac.args.audio_tracks).toEqual([{ source_stream_index: 0, codec: 'flac', bitrate: 128 }]);
    const picked = [{ source_stream_index: 0, codec: 'flac', bitrate: 128, sample_rate: 48000, channels: 2 }];
    expect(formatChoice(catalogEntry('wav'), { args: { audio_tracks: picked } }).args.audio_tracks).toEqual([
      { ...picked[0], codec: 'pcm_s16le' },
    ]);
  });

  const hires = detailsOf('/m/hires.flac', [
    aac(0, { codec_name: 'flac', sample_rate: 96000 }),
    aac(1, { codec_name: 'flac', sample_rate: 192000 }),
  ]);
  it.each([
    ["a lossless target offers the source's 96 kHz", { source_stream_index: 0, codec: 'flac' }, hires, 96000, true],
    ['…the rate of the stream the track reads', { source_stream_index: 1, codec: 'pcm_s24le' }, hires, 192000, true],
    ['a lossy encoder stays within its rates', { source_stream_index: 0, codec: 'libmp3lame' }, hires, 48000, false],
    [
      'a source at 48 kHz or below adds nothing',
      { source_stream_index: 0, codec: 'flac' },
      detailsOf('/m/a.wav', [aac(0)]),
      48000,
      false,
    ],
    ['the footer has no source', { codec: 'flac' }, undefined, 48000, false],
  ])('%s', (_, track, details, max, added) => {
    const offer = sampleRateOffer(track, details);
    expect(offer.max).toBe(max);
    expect(offer.values.includes(max)).toBe(true);
    expect(offer.values.length).toBe(added ? 9 : 8);
  });
});
