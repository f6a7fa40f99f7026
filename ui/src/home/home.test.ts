import { beforeEach, describe, expect, it, vi } from 'vitest';
import { sortUsage } from '../stores/useAppStore';
import { useCompressorStore } from '../compressor/compressorStore';
import { useConverterStore } from '../converter/converterStore';
import { useWatermarkStore } from '../watermark/watermarkStore';
import { featureLink, newFeatureCards, orderCommonTools } from './cards';
import { runHeroAction } from './heroActions';

const order = (counts: Record<string, number>) => orderCommonTools(sortUsage(counts)).map((tool) => tool.id);

describe('common tools order', () => {
  it.each([
    ['no counts keep the list order', {}, ['converter', 'compressor', 'watermark', 'denoise', 'metadata', 'myfiles']],
    [
      'the most used come first, then the rest in list order',
      { '/converter': 1, '/watermark': 3 },
      ['watermark', 'converter', 'compressor', 'denoise', 'metadata', 'myfiles'],
    ],
    [
      'equal counts keep the order of first use',
      { '/metadata': 2, '/denoise': 2, '/compressor': 5 },
      ['compressor', 'metadata', 'denoise', 'converter', 'watermark', 'myfiles'],
    ],
    [
      'counted paths that are no common tool are dropped',
      { '/tasks': 9, '/denoise': 1 },
      ['denoise', 'converter', 'compressor', 'watermark', 'metadata', 'myfiles'],
    ],
  ])('%s', (_, counts, ids) => {
    expect(order(counts)).toEqual(ids);
  });
});

describe('feature cards', () => {
  it('only the two metadata cards open a page', () => {
    expect(newFeatureCards.map((card) => [card.id, featureLink(card)])).toEqual([
      [2, '/metadata'],
      [3, '/metadata'],
      [4, undefined],
      [5, undefined],
      [6, undefined],
      [7, undefined],
      [8, undefined],
    ]);
  });
});

describe('hero actions', () => {
  const navigate = vi.fn();
  const queued = {
    converter: () => useConverterStore.getState().tasks.map((t) => t.args.input_path),
    compressor: () => useCompressorStore.getState().tasks.map((t) => t.args.input_path),
    watermark: () => useWatermarkStore.getState().queueTasks.map((t) => t.args.input_path),
  };

  beforeEach(() => {
    navigate.mockReset();
    useConverterStore.getState().clearTasks();
    useCompressorStore.getState().clearTasks();
    useWatermarkStore.getState().clearTasks();
  });

  it('the converter card queues every picked file and opens the converter', async () => {
    const pickFiles = vi.fn().mockResolvedValue(['/v/a.mp4', '/v/b.mkv']);
    await runHeroAction('converter', { pickFiles, navigate });
    const [name, extensions] = pickFiles.mock.calls[0];
    expect(name).toBe('Converter');
    expect(extensions).toHaveLength(32);
    expect(extensions.slice(0, 2)).toEqual(['mp3', 'm4a']);
    expect(queued.converter()).toEqual(['/v/a.mp4', '/v/b.mkv']);
    expect(navigate).toHaveBeenCalledWith('/converter');
  });

  it('the compressor card takes audio, video and images', async () => {
    const pickFiles = vi.fn().mockResolvedValue(['/a/song.mp3', '/v/a.mp4', '/i/p.png']);
    await runHeroAction('compressor-add', { pickFiles, navigate });
    expect(pickFiles.mock.calls[0][0]).toBe('Compressor');
    expect(pickFiles.mock.calls[0][1]).toEqual(expect.arrayContaining(['mp3', 'mp4', 'png']));
    expect(queued.compressor()).toHaveLength(3);
    expect(navigate).toHaveBeenCalledWith('/compressor');
  });

  it('the watermark card offers videos, then images', async () => {
    const pickFiles = vi.fn().mockResolvedValue(['/v/a.mp4']);
    await runHeroAction('watermark-add', { pickFiles, navigate });
    const [name, extensions] = pickFiles.mock.calls[0];
    expect(name).toBe('Watermark');
    expect(extensions).toEqual([
      'mp4',
      'mov',
      'mkv',
      'avi',
      'wmv',
      'webm',
      'flv',
      '3gp',
      'mpg',
      'vob',
      'ogv',
      'jpg',
      'png',
      'webp',
      'gif',
      'apng',
      'tiff',
      'bmp',
      'ico',
    ]);
    expect(queued.watermark()).toEqual(['/v/a.mp4']);
    expect(navigate).toHaveBeenCalledWith('/watermark');
  });

  it.each(['converter', 'compressor-add', 'watermark-add'] as const)(
    'a cancelled dialog on %s changes nothing',
    async (id) => {
      await runHeroAction(id, { pickFiles: vi.fn().mockResolvedValue([]), navigate });
      expect([...queued.converter(), ...queued.compressor(), ...queued.watermark()]).toEqual([]);
      expect(navigate).not.toHaveBeenCalled();
    },
  );
});
