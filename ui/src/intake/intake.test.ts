import { describe, expect, it, vi } from 'vitest';
import type { DragDropKind, DragDropPayload } from '../shell';
import { DragDropManager, registerDropPanel } from './DragDropManager';
import type { TFunction } from 'i18next';
import enCommon from '../../locales/en/common.json';
import zhCommon from '../../locales/zh/common.json';
import { FileSelection } from '../bridge/files';
import { catalogFormatOf, TARGET_CATALOG, withAliases } from '../catalog';
import { targetFormat } from '../converter/builder';
import { formatsOfTab } from '../converter/FormatSelector';
import { denoiseExtensions, denoiseKind } from '../denoise/denoiseStore';
import { homeAudioExtensions } from '../home/cards';
import { metadataExtensions } from '../metadata/fields';
import { createCompressorTaskByPath, createConverterTaskByPath } from './entries';
import { isUnnamedPath, shownPath } from '../lib/path';
import { refusalNotice, refusedPaths } from './refusals';
import { supportHint } from './UploadPanel';

function fakeWindowEvents() {
  let handler: ((kind: DragDropKind, payload: DragDropPayload) => void) | undefined;
  const unlisten = vi.fn();
  const subscribe = vi.fn(async (h: typeof handler) => {
    handler = h;
    return unlisten;
  });
  return { subscribe, unlisten, send: (kind: DragDropKind, payload: DragDropPayload = {}) => handler?.(kind, payload) };
}

describe('drag and drop dispatcher', () => {
  it('listens while a panel is registered and translates events for it', async () => {
    const events = fakeWindowEvents();
    const manager = new DragDropManager(events.subscribe);
    const states: boolean[] = [];
    const drops: string[][] = [];
    const off = registerDropPanel(
      'UploadPanel',
      (d) => states.push(d),
      (p) => drops.push(p),
      manager,
    );
    await manager.startListening();
    expect(events.subscribe).toHaveBeenCalledTimes(1);
    events.send('enter', { paths: ['/a.mp4'], position: { x: 1, y: 2 } });
    expect(manager.getIsDragging()).toBe(true);
    events.send('over', { position: { x: 3, y: 4 } });
    events.send('leave');
    events.send('drop', { paths: [] });
    events.send('drop', { paths: ['/a.mp4', '/d'] });
    expect(states).toEqual([true, true, false, false, false]);
    expect(drops).toEqual([['/a.mp4', '/d']]);
    off();
    expect(events.unlisten).toHaveBeenCalledTimes(1);
    expect(manager.getState()).toEqual({
      isListening: false,
      isDragging: false,
      callbackCount: 0,
      callbackKeys: [],
      hasUnlisten: false,
    });
  });

  it('a later registration under the same key replaces the earlier one; a throwing callback spares the others', async () => {
    const events = fakeWindowEvents();
    const manager = new DragDropManager(events.subscribe);
    const seen: string[] = [];
    manager.register('UploadPanel', () => seen.push('old'));
    manager.register('UploadPanel', () => seen.push('new'));
    manager.register('thrower', () => {
      throw new Error('x');
    });
    manager.register('last', () => seen.push('last'));
    await manager.startListening();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    events.send('drop', { paths: ['/x.wav'] });
    error.mockRestore();
    expect(seen).toEqual(['new', 'last']);
    expect(events.subscribe).toHaveBeenCalledTimes(1);
  });

  it("shows the hint upper-cased with the language's own suffix", () => {
    expect(supportHint(['mp3', 'wav'])).toBe('MP3 / WAV 等');
    expect(supportHint(['mp3', 'wav'], enCommon.upload_drag.more)).toBe('MP3 / WAV and more');
    expect(zhCommon.upload_drag.more).toBe('等');
  });
});

describe('accepted spellings', () => {
  it.each([
    ['/m/photo.jpeg', 'image', 'jpg'],
    ['/m/PHOTO.JPE', 'image', 'jpg'],
    ['/m/scan.TIF', 'image', 'tiff'],
    ['/m/clip.M4V', 'video', 'mp4'],
    ['/m/broadcast.ts', 'video', 'mpg'],
    ['/m/voice.Opus', 'audio', 'ogg'],
    ['/m/clip.WEBM', 'video', 'webm'],
    // Camcorder, broadcast and old Windows spellings of the catalogue's rows, in any case.
    ['/m/film.MPEG', 'video', 'mpg'],
    ['/m/film.mpv', 'video', 'mpg'],
    ['/m/cam.MTS', 'video', 'mpg'],
    ['/m/disc.m2ts', 'video', 'mpg'],
    ['/m/old.ASF', 'video', 'wmv'],
    ['/m/voice.oga', 'audio', 'ogg'],
    // AIFF's other spellings, and Monkey's Audio, which is read though never written.
    ['/m/take.aif', 'audio', 'aiff'],
    ['/m/take.AIFC', 'audio', 'aiff'],
    ['/m/album.ape', 'audio', 'ape'],
  ])('takes %s as a %s entry of format %s on both pages', (path, fileType, format) => {
    for (const create of [createConverterTaskByPath, createCompressorTaskByPath]) {
      const entry = create(path, { taskType: 'convert-to-video', args: {} });
      expect(entry?.fileType).toBe(fileType);
      expect(entry?.args.format).toBe(format);
    }
  });

  it('takes .aif and .aifc on every page that takes sound, in drops and file dialogs alike', () => {
    const pages = {
      home: withAliases(homeAudioExtensions),
      denoise: withAliases(denoiseExtensions),
      metadata: metadataExtensions,
    };
    for (const [page, accepted] of Object.entries(pages)) {
      expect(refusedPaths(['/m/a.aif', '/m/b.AIFC', '/m/c.ape'], accepted), page).toEqual([]);
      expect(accepted, page).toEqual(expect.arrayContaining(['aif', 'aifc']));
    }
    expect(denoiseKind('aifc')).toBe('audio');
  });

  it('offers no target it cannot write: APE is read, never a target', () => {
    expect(TARGET_CATALOG.map((entry) => entry.id)).not.toContain('ape');
    expect(formatsOfTab('audio', []).map((entry) => entry.id)).not.toContain('ape');
    expect(targetFormat('ape', 'audio')).not.toBe('ape');
    expect(targetFormat('flac', 'audio')).toBe('flac');
  });

  it('still refuses formats outside the catalogue', () => {
    for (const path of ['/m/a.heic', '/m/c.wma', '/m/C.WMA', '/m/noext']) {
      expect(createConverterTaskByPath(path, { taskType: 'convert-to-video', args: {} })).toBeUndefined();
    }
    expect(catalogFormatOf('constructor')).toBeUndefined();
  });

  it('adds the aliases of the listed formats to dialog filters and folder lists', () => {
    expect(withAliases(['jpg', 'png', 'mp4'])).toEqual(['jpg', 'png', 'mp4', 'jpeg', 'jpe', 'm4v']);
    expect(withAliases(['MP3'])).toEqual(['mp3']);
  });

  it('names each refused file and says why', () => {
    const t = ((key: string, options: { names: string }) => `${key}|${options.names}`) as unknown as TFunction;
    const refused = refusedPaths(['/m/a.mp4', '/m/b.heic', 'C:\\m\\c.DOCX', '/m/d.JPEG'], withAliases(['mp4', 'jpg']));
    expect(refused).toEqual(['/m/b.heic', 'C:\\m\\c.DOCX']);
    expect(refusalNotice(t, refused)).toBe('upload_drag.refused|b.heic, c.DOCX');
    const many = Array.from({ length: 12 }, (_, n) => `/d/note${n + 1}.txt`);
    expect(refusalNotice(t, many)).toBe(
      `upload_drag.refused|${many
        .slice(0, 10)
        .map((p) => p.slice(3))
        .join(', ')} … (+2)`,
    );
    expect(enCommon.upload_drag.refused).toContain('{{names}}');
    expect(zhCommon.upload_drag.refused).toContain('{{names}}');
  });

  it('folder expansion reports the files it leaves out: given ones and those found in a given folder', async () => {
    const kinds: Record<string, { isFile: boolean; isDirectory: boolean }> = {
      '/d': { isFile: false, isDirectory: true },
      '/d/x.txt': { isFile: true, isDirectory: false },
      '/d/y.JPEG': { isFile: true, isDirectory: false },
      '/a.jpe': { isFile: true, isDirectory: false },
      '/b.pdf': { isFile: true, isDirectory: false },
    };
    const call = (async (command: string, args: { path: string }) =>
      command === 'plugin:fs|read_dir' ? [{ name: 'x.txt' }, { name: 'y.JPEG' }] : kinds[args.path]) as never;
    const refused: string[] = [];
    const files = await new FileSelection(call).getDirectoryToFiles(
      ['/d', '/a.jpe', '/b.pdf'],
      withAliases(['jpg']),
      (p) => refused.push(p),
    );
    expect(files).toEqual(['/d/y.JPEG', '/a.jpe']);
    expect(refused).toEqual(['/d/x.txt', '/b.pdf']);
  });
});

// A name that is not UTF-8 reaches the page as a "file://" URL (picks, drops) or with the
// URL beside its replaced name (listings): no text names the file, so it is refused with
// its own reason, whatever its extension.
describe('files whose names are not UTF-8', () => {
  const latin1 = 'file:///m/caf%E9.mp4';
  const t = ((key: string, options: { names: string }) => `${key}|${options.names}`) as unknown as TFunction;

  it('are refused beside the unsupported ones, each group with its reason', () => {
    const refused = refusedPaths(['/m/a.mp4', latin1, '/m/b.heic', 'file:///m/%C3%A9t%C3%A9%FF.mp4'], ['mp4']);
    expect(refused).toEqual([latin1, '/m/b.heic', 'file:///m/%C3%A9t%C3%A9%FF.mp4']);
    expect(refusalNotice(t, refused)).toBe(
      'upload_drag.refused|b.heic upload_drag.refused_name|caf\uFFFD.mp4, été\uFFFD.mp4',
    );
    expect(refusalNotice(t, [latin1])).toBe('upload_drag.refused_name|caf\uFFFD.mp4');
    for (const sentences of [enCommon.upload_drag, zhCommon.upload_drag]) {
      expect(sentences.refused_name).toContain('{{names}}');
      expect(sentences.refused_name).not.toBe(sentences.refused);
    }
    expect(enCommon.upload_drag.refused_name).not.toBe(zhCommon.upload_drag.refused_name);
  });

  it('shows such a name with its escapes decoded and only the bad bytes replaced', () => {
    expect(shownPath('file:///home/u/%E4%B8%AD%E6%96%87%20a%25b%E9.mp3')).toBe('/home/u/中文 a%b\uFFFD.mp3');
    expect(shownPath('/home/u/plain.mp3')).toBe('/home/u/plain.mp3');
    expect(isUnnamedPath('/home/u/file:.mp3')).toBe(false);
  });

  it('folder expansion refuses a given one unexamined and a listed one by its URL', async () => {
    const calls: string[] = [];
    const call = (async (command: string, args: { path: string }) => {
      calls.push(`${command} ${args.path}`);
      if (command === 'plugin:fs|read_dir')
        return [{ name: 'ok.mp4' }, { name: 'caf\uFFFD.mp4', fileUrl: 'file:///d/caf%E9.mp4' }];
      return { isFile: args.path !== '/d', isDirectory: args.path === '/d' };
    }) as never;
    const refused: string[] = [];
    const files = await new FileSelection(call).getDirectoryToFiles([latin1, '/d'], ['mp4'], (p) => refused.push(p));
    expect(files).toEqual(['/d/ok.mp4']);
    expect(refused).toEqual([latin1, 'file:///d/caf%E9.mp4']);
    expect(calls.some((c) => c.includes('caf'))).toBe(false);
  });
});
