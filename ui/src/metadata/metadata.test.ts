import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeInvokeError } from '../bridge/errors';
import type { NormalizedMediaDetails } from '../bridge/types';
import { failureText, mediaTypeOf, megabytesText, metadataCommonFields, metadataExtensions } from './fields';
import type { MetadataEditorServices } from './services';
import { useMetadataEditorStore, type Translate } from './store';

function details(path: string, codecTypes: string[], tags: Record<string, string> = {}): NormalizedMediaDetails {
  return {
    path,
    extension: path.split('.').pop()!,
    format: path.split('.').pop()!,
    format_names: '',
    format_long_name: null,
    duration: 3,
    size: 5_242_880,
    streams: codecTypes.map(
      (codec_type, index) => ({ index, codec_type }) as NormalizedMediaDetails['streams'][number],
    ),
    tags,
    stream_tags: codecTypes.map((type): Record<string, string> => (type === 'audio' ? { language: 'eng' } : {})),
    resolution: '',
    title: 'x',
  };
}

// The page's translator with the texts written out, so the tests read the composed message.
const t: Translate = (key, values) => `${key}(${Object.values(values).join(',')})`;

function services(overrides: Partial<MetadataEditorServices> = {}): MetadataEditorServices {
  return {
    getMediaDetails: vi.fn(async (path: string) => details(path, ['audio'], { title: 'Old', artist: 'A' })),
    chooseMediaFile: vi.fn(async () => null),
    chooseSavePath: vi.fn(async () => '/out/copy.mp3'),
    writeMediaMetadata: vi.fn(async () => {}),
    ...overrides,
  };
}

const state = () => useMetadataEditorStore.getState();

beforeEach(() => {
  useMetadataEditorStore.setState({
    fileInfo: null,
    details: null,
    metadata: {},
    streamTags: [],
    loading: false,
    message: null,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('what a file offers', () => {
  it.each([
    ['a video stream makes a video', ['audio', 'video'], 'video', 8],
    ['audio alone makes audio', ['audio'], 'audio', 9],
    ['no streams make "other"', [], 'other', 5],
  ] as const)('%s', (_, streams, type, count) => {
    const kind = mediaTypeOf(details('/f.x', [...streams]));
    expect(kind).toBe(type);
    expect(metadataCommonFields[kind]).toHaveLength(count);
  });

  it('takes audio and video files only, audio first', () => {
    expect(metadataExtensions.slice(0, 2)).toEqual(['mp3', 'm4a']);
    expect(metadataExtensions).toContain('mp4');
    expect(metadataExtensions).not.toContain('png');
    expect(metadataExtensions).toHaveLength(24 + 11);
  });

  it('offers in its file dialog every other spelling the intake takes', () => {
    for (const alias of ['opus', 'oga', 'aif', 'aifc', 'm4v', 'ts', 'mts', 'm2ts', 'mpeg', 'asf'])
      expect(metadataExtensions).toContain(alias);
  });

  it('reads sizes in megabytes and errors with their name', () => {
    expect(megabytesText(5_242_880)).toBe('5.00 MB');
    expect(
      failureText(
        new BridgeInvokeError('INVOKE_ERROR', 'write_media_metadata', 'Input and output path must be different', ''),
      ),
    ).toBe('BridgeInvokeError: Input and output path must be different');
  });
});

describe('the editor state', () => {
  it('loads a file with its tags and stream tags', async () => {
    await state().loadFile('/m/song.mp3', services(), t);
    expect(state().fileInfo).toEqual({ path: '/m/song.mp3', format: 'mp3', size: 5_242_880 });
    expect(state().metadata).toEqual({ title: 'Old', artist: 'A' });
    expect(state().streamTags).toEqual([{ language: 'eng' }]);
    expect(state().loading).toBe(false);
  });

  it('keeps the file shown when another one fails to load', async () => {
    await state().loadFile('/m/song.mp3', services(), t);
    await state().loadFile(
      '/m/bad.mp3',
      services({
        getMediaDetails: vi
          .fn()
          .mockRejectedValue(new BridgeInvokeError('INVOKE_ERROR', 'probe_media_info', 'no such file', '')),
      }),
      t,
    );
    expect(state().fileInfo?.path).toBe('/m/song.mp3');
    expect(state().message).toEqual({ type: 'error', text: 'loadError(BridgeInvokeError: no such file)' });
  });

  it('writes the whole edited map into the chosen copy, then forgets the file', async () => {
    const s = services();
    await state().loadFile('/m/song.mp3', s, t);
    state().setTag('album_artist', 'Band');
    state().setTag('artist', '');
    await state().saveAsCopy(s, t);
    expect(s.chooseSavePath).toHaveBeenCalledWith('/m/song.mp3', 'mp3');
    expect(s.writeMediaMetadata).toHaveBeenCalledWith({
      input_path: '/m/song.mp3',
      output_path: '/out/copy.mp3',
      metadata: { title: 'Old', artist: '', album_artist: 'Band' },
    });
    expect(state()).toMatchObject({
      fileInfo: null,
      details: null,
      metadata: {},
      streamTags: [],
      loading: false,
      message: { type: 'success', text: 'saveSuccess(/out/copy.mp3)', outputPath: '/out/copy.mp3' },
    });
  });

  it('keeps the file and its edits when the native side refuses the copy', async () => {
    const refusal = new BridgeInvokeError(
      'INVOKE_ERROR',
      'write_media_metadata',
      'Input and output path must be different',
      '',
    );
    const s = services({
      chooseSavePath: vi.fn(async () => '/m/link-to-song.mp3'),
      writeMediaMetadata: vi.fn().mockRejectedValue(refusal),
    });
    await state().loadFile('/m/song.mp3', s, t);
    state().setTag('title', 'New');
    await state().saveAsCopy(s, t);
    expect(state().fileInfo?.path).toBe('/m/song.mp3');
    expect(state().metadata.title).toBe('New');
    expect(state().message).toEqual({
      type: 'error',
      text: 'saveError(BridgeInvokeError: Input and output path must be different)',
    });
    expect(state().loading).toBe(false);
  });

  it('does nothing on a cancelled save dialog, nor without a file', async () => {
    const s = services({ chooseSavePath: vi.fn(async () => null) });
    await state().saveAsCopy(s, t);
    expect(s.chooseSavePath).not.toHaveBeenCalled();
    await state().loadFile('/m/song.mp3', s, t);
    await state().saveAsCopy(s, t);
    expect(s.writeMediaMetadata).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ loading: false, message: null, fileInfo: { path: '/m/song.mp3' } });
  });
});
