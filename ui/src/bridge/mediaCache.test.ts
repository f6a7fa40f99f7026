import { describe, expect, it, vi } from 'vitest';
import { controlled, FakeShell, flush } from '../test/fakeShell';
import { CommandBridge } from './CommandBridge';
import { mapProbeToMediaDetails, normalizeMediaDetails } from './mediaDetails';
import { probeBase, streamInfo, videoProbeDetails } from '../test/records';
import type { MediaDetails, MediaProbe } from './types';

function videoProbe(path: string): MediaProbe {
  const stream = {
    index: 0,
    codec_type: 'video',
    codec_name: 'h264',
    codec_long_name: 'H.264',
    time_base: '1/25',
    pix_fmt: 'yuv420p',
    width: 1920,
    height: 1080,
    frame_rate: '25/1',
    channels: null,
    sample_rate: null,
    bit_rate: 1000,
    bit_depth: 8,
    bits_per_sample: 0,
    tags: { language: 'und' },
  };
  return {
    kind: 'video',
    base: {
      path,
      extension: 'MP4',
      size: 10,
      format_name: 'mov,mp4',
      format_long_name: 'QuickTime',
      duration: 2,
      tags: { title: 't' },
    },
    details: { kind: 'video', details: videoProbeDetails({ streams: [stream], width: 1920 }) },
  };
}

/** A shell whose probes stay open until the test settles them. */
function probingShell() {
  const shell = new FakeShell();
  const open = new Map<string, ReturnType<typeof controlled<MediaProbe>>[]>();
  shell.handle('probe_media_info', (args) => {
    const path = args!.path as string;
    const pending = controlled<MediaProbe>();
    open.set(path, [...(open.get(path) ?? []), pending]);
    return pending.promise;
  });
  const answer = (path: string) => open.get(path)!.shift()!.resolve(videoProbe(path));
  const fail = (path: string) => open.get(path)!.shift()!.reject('[JOIN:probe_media_info] gone');
  return {
    shell,
    answer,
    fail,
    probed: () => shell.callsOf('probe_media_info').map((c) => (c.args as { path: string }).path),
  };
}

describe('media information cache', () => {
  it('shares one load between callers and trims paths into one key', async () => {
    const { shell, answer, probed } = probingShell();
    const bridge = new CommandBridge(shell);
    const first = bridge.getMediaDetails('/v/a.mp4');
    const second = bridge.getMediaDetails('  /v/a.mp4 ');
    await flush();
    answer('/v/a.mp4');
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(probed()).toEqual(['/v/a.mp4']);
    await bridge.getMediaDetails('/v/a.mp4');
    expect(probed()).toHaveLength(1);
  });

  it('lets three loads run and hands slots over in the order asked', async () => {
    const { shell, answer, probed } = probingShell();
    const bridge = new CommandBridge(shell);
    const loads = ['1', '2', '3', '4', '5'].map((n) => bridge.getMediaDetails(`/${n}.mp4`));
    await flush();
    expect(probed()).toEqual(['/1.mp4', '/2.mp4', '/3.mp4']);
    answer('/2.mp4');
    await flush();
    expect(probed()).toEqual(['/1.mp4', '/2.mp4', '/3.mp4', '/4.mp4']);
    answer('/1.mp4');
    await flush();
    expect(probed()).toHaveLength(5);
    ['/3.mp4', '/4.mp4', '/5.mp4'].forEach(answer);
    await Promise.all(loads);
  });

  it('does not keep failures: the next request probes again', async () => {
    const { shell, answer, fail, probed } = probingShell();
    const bridge = new CommandBridge(shell);
    const failed = bridge.getMediaDetails('/a.mp4');
    await flush();
    fail('/a.mp4');
    await expect(failed).rejects.toMatchObject({ code: 'JOIN', context: 'probe_media_info' });
    const again = bridge.getMediaDetails('/a.mp4');
    await flush();
    answer('/a.mp4');
    await expect(again).resolves.toMatchObject({ resolution: '1920*1080' });
    expect(probed()).toEqual(['/a.mp4', '/a.mp4']);
  });

  it('batches the uncached paths once and answers in the order given', async () => {
    const shell = new FakeShell().handle('probe_media_info_batch', (args) => (args!.paths as string[]).map(videoProbe));
    const bridge = new CommandBridge(shell);
    const answer = await bridge.getMediaDetailsBatch(['/b.mp4', '', ' /b.mp4', '/c.mp4']);
    expect(shell.calls.map((c) => c.args)).toEqual([{ paths: ['/b.mp4', '/c.mp4'] }]);
    expect(answer.map((d) => d.path)).toEqual(['/b.mp4', '/b.mp4', '/c.mp4']);
    expect(answer[0]).toEqual(answer[1]);
    await bridge.getMediaDetailsBatch(['/c.mp4', '/b.mp4']);
    expect(shell.calls).toHaveLength(1);
  });

  it('falls back to single probes after a failed batch, and a single request waits for the batch', async () => {
    const batch = controlled<MediaProbe[]>();
    const shell = new FakeShell()
      .handle('probe_media_info_batch', () => batch.promise)
      .handle('probe_media_info', (args) => videoProbe(args!.path as string));
    const bridge = new CommandBridge(shell);
    const whole = bridge.getMediaDetailsBatch(['/a.mp4', '/b.mp4']);
    await flush();
    const single = bridge.getMediaDetails('/a.mp4').catch((e) => e);
    batch.reject('[JOIN:probe_media_info_batch] gone');
    await expect(single).resolves.toMatchObject({ code: 'JOIN' });
    await expect(whole).resolves.toHaveLength(2);
    expect(shell.callsOf('probe_media_info').map((c) => (c.args as { path: string }).path)).toEqual([
      '/a.mp4',
      '/b.mp4',
    ]);
  });

  it('card batches take no slot, skip the cache and overwrite it', async () => {
    const shell = new FakeShell().handle('probe_media_card_batch', (args) =>
      (args!.paths as string[]).map((path, n) => ({
        probe: videoProbe(path),
        thumbnail: n === 0 ? { thumbnailPath: '/t/1.jpg' } : { thumbnailPath: '' },
      })),
    );
    const bridge = new CommandBridge(shell);
    const cards = await bridge.getMediaTaskCardBatch([' /a.mp4', '/b.mp4', ''], {
      width: 160,
      height: 90,
      fitMode: 'cover',
    });
    expect(shell.calls[0].args).toEqual({
      paths: ['/a.mp4', '/b.mp4'],
      thumbnailOptions: { width: 160, height: 90, fitMode: 'cover' },
    });
    expect(cards.map((c) => c.thumbnailPath)).toEqual(['/t/1.jpg', undefined]);
    await bridge.getMediaDetails('/a.mp4');
    await bridge.getMediaTaskCardBatch(['/a.mp4'], {});
    expect(shell.calls.map((c) => c.cmd)).toEqual(['probe_media_card_batch', 'probe_media_card_batch']);
  });
});

describe('media details', () => {
  const details = (over: Partial<MediaDetails>): MediaDetails => ({
    path: '/x',
    extension: '',
    format_names: '',
    format_long_name: null,
    duration: 0,
    size: 0,
    streams: [],
    tags: {},
    stream_tags: [],
    ...over,
  });

  it.each([
    ['the extension, lower-cased', details({ extension: 'MP4' }), 'mp4', ''],
    ['the first container name', details({ format_names: 'mov,mp4,m4a' }), 'mov', ''],
    [
      'the first video stream with a size',
      details({
        extension: 'mkv',
        streams: [
          streamInfo({ index: 0, codec_type: 'video', codec_name: 'mjpeg', width: 0, height: 0 }),
          streamInfo({ index: 1, codec_type: 'video', codec_name: 'h264', width: 1920, height: 1080 }),
        ],
      }),
      'mkv',
      '1920*1080',
    ],
    [
      'no video',
      details({ extension: 'mp3', streams: [streamInfo({ index: 0, codec_type: 'audio', codec_name: 'mp3' })] }),
      'mp3',
      '',
    ],
  ])('format and resolution from %s', (_, input, format, resolution) => {
    const normal = normalizeMediaDetails('/music/my.song.mp3', input);
    expect([normal.format, normal.resolution, normal.title]).toEqual([format, resolution, 'my.song']);
  });

  it('reduces probe streams to their fourteen keys and keeps their tags apart', () => {
    const mapped = mapProbeToMediaDetails(videoProbe('/v/clip.mov'));
    expect(Object.keys(mapped.streams[0])).toHaveLength(14);
    expect(mapped.stream_tags).toEqual([{ language: 'und' }]);
    expect(mapped).toMatchObject({
      path: '/v/clip.mov',
      extension: 'MP4',
      format_names: 'mov,mp4',
      title: 'clip',
      duration: 2,
    });
    const unknown = mapProbeToMediaDetails({
      kind: 'unknown',
      base: probeBase({ path: '/x.bin' }),
      details: { kind: 'unknown' },
    });
    expect(unknown).toMatchObject({
      streams: [],
      stream_tags: [],
      extension: '',
      format_names: '',
      duration: 0,
      size: 0,
      tags: {},
    });
  });
});

describe('folder expansion', () => {
  function folderShell() {
    const tree: Record<string, string[] | 'file'> = {
      '/in': ['a.mp4', 'B.MP4', 'c.txt', 'd'],
      '/in/a.mp4': 'file',
      '/in/B.MP4': 'file',
      '/in/c.txt': 'file',
      '/in/d': ['e.mp4'],
      '/in/d/e.mp4': 'file',
      '/notes.txt': 'file',
      'C:\\v': ['x.mp4'],
      'C:\\v\\x.mp4': 'file',
    };
    return new FakeShell()
      .handle('plugin:fs|stat', (args) => {
        const node = tree[args!.path as string];
        if (!node) throw `failed to get metadata of path: ${args!.path}`;
        return { isFile: node === 'file', isDirectory: node !== 'file' };
      })
      .handle('plugin:fs|read_dir', (args) => (tree[args!.path as string] as string[]).map((name) => ({ name })))
      .handle('plugin:dialog|open', () => '/notes.txt');
  }

  it('keeps the matching files directly inside a folder and plain files by extension', async () => {
    const bridge = new CommandBridge(folderShell());
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(bridge.getDirectoryToFiles(['/in', '/notes.txt', '/gone.mp4', 'C:\\v'], ['mp4'])).resolves.toEqual([
      '/in/a.mp4',
      '/in/B.MP4',
      '/gone.mp4',
      'C:\\v\\x.mp4',
    ]);
    expect(warn).toHaveBeenCalledWith('Failed to stat /gone.mp4, treating as file:', expect.anything());
    warn.mockRestore();
    await expect(bridge.getDirectoryToFiles([], ['mp4'])).resolves.toEqual([]);
  });

  it('answers a picked file as chosen unless folders were asked for', async () => {
    const shell = folderShell();
    const bridge = new CommandBridge(shell);
    await expect(bridge.addFilesOrFolders({ extensions: ['mp4'] })).resolves.toEqual(['/notes.txt']);
    await expect(bridge.addFilesOrFolders({ extensions: ['mp4'], directory: true })).resolves.toEqual([]);
    expect(shell.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { multiple: false, directory: false, filters: [{ name: '', extensions: ['mp4'] }] },
    });
  });
});
