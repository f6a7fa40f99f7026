import { act, cleanup, fireEvent, render as renderBare, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterAll, afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TaskThumbnail } from '../components/tasklist/TaskThumbnail';
import { setTransport } from '../shell';
import { FakeShell, flush } from '../test/fakeShell';
import { pageI18n } from '../test/pageHarness';
import { MediaThumbnail } from './MediaThumbnail';
import { reloadedSrc } from './useTileImage';

const shell = new FakeShell();
setTransport(shell);
afterAll(() => setTransport(undefined));
afterEach(cleanup);
beforeEach(() => {
  shell.calls.length = 0;
  shell.handle('generate_media_thumbnail', () => null);
});

const i18n = pageI18n('en');
const render = (element: ReactElement) => {
  const shown = renderBare(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);
  return { rerender: (next: ReactElement) => shown.rerender(<I18nextProvider i18n={i18n}>{next}</I18nextProvider>) };
};

const requests = () => shell.callsOf('generate_media_thumbnail');

/** Answers the latest thumbnail request with a rendered file. */
async function answerLatest(thumbnailPath: string) {
  const { requestId } = requests().at(-1)!.args as { requestId: string };
  const result = { thumbnailPath, dataUrl: null, width: 160, height: 90, sourceWidth: 32, sourceHeight: 24 };
  await act(async () => {
    shell.emit('media_thumbnail', { requestId, result, error: null });
    await flush();
  });
}

async function pictureFails(testId: string) {
  await act(async () => {
    fireEvent.error(screen.getByTestId(testId));
    await flush();
  });
}

/** The picture fails, the tile asks again and shows the answer, and that fails too. */
async function failsTwice(testId: string, thumbnailPath: string) {
  await pictureFails(testId);
  await answerLatest(thumbnailPath);
  await pictureFails(testId);
}

describe('a thumbnail whose picture does not load', () => {
  it('asks once more for a given thumbnail, then shows the kind icon', async () => {
    render(<MediaThumbnail path="/p/pic.png" title="pic" thumbnailPath="/cache/thumb_1.jpg" />);
    await act(flush);
    expect(requests()).toHaveLength(0);
    expect(screen.getByRole('img').getAttribute('src')).toBe('asset:/cache/thumb_1.jpg');

    await pictureFails('media-thumbnail-picture');
    expect(requests()).toHaveLength(1);
    expect(requests()[0].args).toMatchObject({
      path: '/p/pic.png',
      options: { width: 160, height: 90, fitMode: 'cover' },
    });
    await answerLatest('/cache/thumb_1.jpg');
    // The same file again, at an address the web view has not seen fail.
    expect(screen.getByRole('img').getAttribute('src')).toBe(reloadedSrc('asset:/cache/thumb_1.jpg'));

    await pictureFails('media-thumbnail-picture');
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.getByTestId('tile-kind-icon')).toBeTruthy();
    expect(requests()).toHaveLength(1);
  });

  it('asks once more for one it asked for itself, and starts again for another file', async () => {
    const { rerender } = render(<MediaThumbnail path="/v/clip.mp4" title="clip" />);
    await act(flush);
    await answerLatest('/cache/thumb_2.jpg');
    await failsTwice('media-thumbnail-picture', '/cache/thumb_2.jpg');
    expect(screen.getByTestId('tile-kind-icon')).toBeTruthy();
    expect(requests()).toHaveLength(2);

    rerender(<MediaThumbnail path="/v/other.mp4" title="other" />);
    await act(flush);
    await answerLatest('/cache/thumb_3.jpg');
    expect(screen.getByRole('img').getAttribute('src')).toBe('asset:/cache/thumb_3.jpg');
  });

  it('marks the tile deleted when the file went with its thumbnail', async () => {
    render(<MediaThumbnail path="/p/gone.png" title="gone" thumbnailPath="/cache/thumb_4.jpg" />);
    await act(flush);
    await pictureFails('media-thumbnail-picture');
    const { requestId } = requests()[0].args as { requestId: string };
    await act(async () => {
      shell.emit('media_thumbnail', { requestId, result: null, error: '文件不存在: /p/gone.png' });
      await flush();
    });
    expect(screen.getByTestId('tile-missing')).toBeTruthy();
  });

  it('does the same in a noise reduction row, which asks only after a failure', async () => {
    render(<TaskThumbnail path="/cache/thumb_5.jpg" source="/v/clip.mp4" title="clip" kind="video" />);
    await act(flush);
    expect(requests()).toHaveLength(0);
    await failsTwice('task-thumbnail', '/cache/thumb_5.jpg');
    expect(screen.queryByTestId('task-thumbnail')).toBeNull();
    expect(requests()).toHaveLength(1);
  });
});
