import { describe, expect, it } from 'vitest';
import { isMissingFileError, isThumbnailAbort, previewKindOf } from './mediaKind';

describe('preview kind', () => {
  it.each([
    ['/a/clip.MKV', 'video'],
    ['/a/song.m4r', 'audio'],
    ['/a/pic.ico', 'image'],
    ['/a/anim.gif', 'gif'],
    // Files the pages take under other spellings are labelled by what they are.
    ['/a/pic.jpeg', 'image'],
    ['/a/clip.m4v', 'video'],
    ['/a/rec.TS', 'video'],
    ['/a/voice.opus', 'audio'],
    ['/a/scan.tif', 'image'],
    ['/a/notes.txt', undefined],
    ['/a/README', undefined],
    ['', undefined],
  ])('%s is %s', (path, kind) => expect(previewKindOf(path)).toBe(kind));
});

describe('thumbnail failures', () => {
  it.each([
    ['generateMediaThumbnail backend error: 文件不存在: /x.mp4', true],
    ['[THUMBNAIL] No Such File or directory', true],
    ['input NOT FOUND', true],
    ['decoder failed', false],
  ])('%s marks a missing file: %s', (message, missing) => expect(isMissingFileError(message)).toBe(missing));

  it('treats an abort of the wait as no failure', () => {
    expect(isThumbnailAbort(Object.assign(new Error('x'), { name: 'AbortError' }))).toBe(true);
    expect(
      isThumbnailAbort(
        new Error('generateMediaThumbnail failed: Event "media_thumbnail" aborted: media-thumbnail cleanup'),
      ),
    ).toBe(true);
    expect(isThumbnailAbort(new Error('Event "media_thumbnail" timeout'))).toBe(false);
  });
});
