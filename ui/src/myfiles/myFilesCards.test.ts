import { describe, expect, it } from 'vitest';
import type { MyFileItem } from '../bridge/types';
import { cardViewer, formatLabel, myFilesQuery, toCard } from './myFilesCards';

const item = (over: Partial<MyFileItem>): MyFileItem => ({
  id: 'a',
  task_type: 'convert',
  media_type: 'video',
  status: 'finished',
  input_path: '/in/source.mkv',
  output_path: '/out/report.final.mp4',
  output_size: 1536,
  output_duration: null,
  title: null,
  thumbnail: null,
  created_at: 1,
  finished_at: 2,
  error_message: null,
  is_favorite: false,
  ...over,
});

describe('My Files cards', () => {
  it.each([
    [{ media_type: 'gif', output_path: '/out/loop.gif' }, 'image'],
    [{ media_type: 'gif', output_path: '/out/loop.png' }, 'image'],
    [{ media_type: 'image', output_path: '/out/loop.GIF' }, 'image'],
    [{ media_type: 'video', output_path: '/out/a.mp4' }, 'video'],
    [{ media_type: 'audio', output_path: '/out/a.m4a' }, 'audio'],
    [{ media_type: 'other', output_path: '/out/a.bin' }, 'none'],
  ])('opens %j in the %s preview', (over, viewer) => {
    expect(cardViewer(toCard(item(over)))).toBe(viewer);
  });

  it('names a card after its output file and reads its format', () => {
    const card = toCard(item({}));
    expect(card).toMatchObject({
      title: 'report.final',
      path: '/in/source.mkv',
      outputPath: '/out/report.final.mp4',
      size: 1536,
    });
    expect(formatLabel(card)).toBe('MP4');
    expect(card.duration).toBeUndefined();
  });

  it('falls back to the input path and keeps a given title', () => {
    const card = toCard(item({ output_path: '', title: 'Holiday', output_duration: '12.5', output_size: null }));
    expect(card).toMatchObject({
      title: 'Holiday',
      outputPath: undefined,
      duration: 12.5,
      size: undefined,
      extension: 'mkv',
    });
    expect(toCard(item({ output_path: null, title: '' })).title).toBe('source');
    expect(toCard(item({ output_duration: '0' })).duration).toBeUndefined();
  });

  it('has no format for a name without a dot', () => {
    expect(formatLabel(toCard(item({ output_path: '/out/README' })))).toBeUndefined();
    expect(formatLabel(toCard(item({ output_path: '/out/.hidden' })))).toBeUndefined();
  });

  it('asks for the 8 after the entries shown, with the filters', () => {
    expect(myFilesQuery(0, '', 'date', 'desc', 'all')).toEqual({
      limit: 8,
      offset: 0,
      keyword: undefined,
      sortBy: 'date',
      sortOrder: 'desc',
      mediaType: undefined,
    });
    expect(myFilesQuery(15, ' cat ', 'name', 'asc', 'image')).toEqual({
      limit: 8,
      offset: 15,
      keyword: 'cat',
      sortBy: 'name',
      sortOrder: 'asc',
      mediaType: 'image',
    });
  });
});
