// A drop on a tool page: what it will not take is named in the one notice, whether the file
// was dropped itself or found in a dropped folder.
import { cleanup, screen, waitFor } from '@testing-library/react';
import { Toaster } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DragDropEvents } from '../shell/types';
import { installShell, renderPage, settle } from '../test/pageHarness';
import { UploadPanel } from './UploadPanel';

const shell = installShell();
afterEach(cleanup);

const tree: Record<string, string[] | 'file'> = {
  '/drop': ['a.mp4', 'readme.txt', '.DS_Store', 'b.M4V', 'inner'],
  '/drop/inner': ['deep.txt'],
  '/drop/a.mp4': 'file',
  '/drop/readme.txt': 'file',
  '/drop/.DS_Store': 'file',
  '/drop/b.M4V': 'file',
  '/drop/inner/deep.txt': 'file',
  '/m/notes.pdf': 'file',
  '/m/c.mp4': 'file',
};
shell.handle('plugin:fs|stat', (args) => {
  const node = tree[args!.path as string];
  return { isFile: node === 'file', isDirectory: node !== 'file' };
});
shell.handle('plugin:fs|read_dir', (args) => (tree[args!.path as string] as string[]).map((name) => ({ name })));

describe('a drop on the upload panel', () => {
  it('names the unsupported files of a dropped folder with the dropped ones in one notice', async () => {
    const added = vi.fn();
    renderPage(
      <>
        <Toaster position="bottom-right" />
        <UploadPanel supportedExtensions={['mp4']} onUploadComplete={added} />
      </>,
    );
    await settle();
    shell.emit(DragDropEvents.drop, { paths: ['/drop', '/m/notes.pdf', '/m/c.mp4'] });
    await waitFor(() => expect(added).toHaveBeenCalledWith(['/drop/a.mp4', '/drop/b.M4V', '/m/c.mp4']));
    // One folder level is looked into; hidden entries were never the user's choice.
    await waitFor(() =>
      expect(screen.getByText('Not added: readme.txt, notes.pdf. This file type is not supported here.')).toBeTruthy(),
    );
    expect(document.querySelectorAll('[data-sonner-toast]')).toHaveLength(1);
    // At the top of the window, away from the footer's "Save to" and "Convert All".
    expect(
      document.querySelector('[data-sonner-toast]')!.closest('[data-sonner-toaster]')!.getAttribute('data-y-position'),
    ).toBe('top');
  });

  // The shell answers a name that is not UTF-8 as a "file://" URL, and a folder's listing
  // gives such an entry its URL: neither is added, both are named with their reason.
  it.each([
    ['en', 'Not added: caf\uFFFD.mp4, t\uFFFDte.mp4. Its name is not valid UTF-8 text'],
    ['zh', '未添加：caf\uFFFD.mp4, t\uFFFDte.mp4。其名称不是有效的 UTF-8 文本'],
  ] as const)('in %s: names the files whose names are not UTF-8 as not added', async (lng, notice) => {
    tree['/latin1/ok.mp4'] = 'file';
    shell.handle('plugin:fs|read_dir', (args) =>
      args!.path === '/latin1'
        ? [{ name: 't\uFFFDte.mp4', fileUrl: 'file:///latin1/t%E9te.mp4' }, { name: 'ok.mp4' }]
        : (tree[args!.path as string] as string[]).map((name) => ({ name })),
    );
    const added = vi.fn();
    renderPage(
      <>
        <Toaster position="bottom-right" />
        <UploadPanel supportedExtensions={['mp4']} onUploadComplete={added} />
      </>,
      lng,
    );
    await settle();
    shell.emit(DragDropEvents.drop, { paths: ['file:///m/caf%E9.mp4', '/latin1', '/m/c.mp4'] });
    await waitFor(() => expect(added).toHaveBeenCalledWith(['/latin1/ok.mp4', '/m/c.mp4']));
    await waitFor(() => expect(screen.getByText((text) => text.startsWith(notice))).toBeTruthy());
  });
});
