import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyCandidate } from '../metadata/copyPath';
import { bridgeMetadataServices } from '../metadata/services';
import { useMetadataEditorStore } from '../metadata/store';
import { installShell, mediaCard, renderPage } from '../test/pageHarness';
import MetadataPage from '../metadata/MetadataPage';

const shell = installShell();
afterEach(cleanup);

describe('Save As Copy', { timeout: 20_000 }, () => {
  it.each([
    ['/m/song.mp3', 1, '/m/song (copy).mp3'],
    ['/m/take.final.MP4', 2, '/m/take.final (copy 2).MP4'],
    ['C:\\m\\noext', 1, 'C:\\m\\noext (copy)'],
  ])('%s, proposal %d: %s', (path, n, proposed) => {
    expect(copyCandidate(path, n)).toBe(proposed);
  });

  it('proposes a free copy name beside the file, and shows a refusal beside the button', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const existing = new Set(['/m/song.mp3', '/m/song (copy).mp3']);
    shell.handle('probe_media_info', () => mediaCard({ path: '/m/song.mp3', kind: 'audio' }).probe);
    shell.handle('plugin:fs|stat', (args) => {
      if (!existing.has(String(args?.path))) throw 'No such file or directory (os error 2)';
      return { isFile: true };
    });
    shell.handle('plugin:dialog|save', (args) => (args as { options: { defaultPath: string } }).options.defaultPath);
    shell.handle('write_media_metadata', () => {
      throw { code: 'METADATA_WRITE', message: 'Input and output path must be different' };
    });
    renderPage(<MetadataPage />);
    await act(() => useMetadataEditorStore.getState().loadFile('/m/song.mp3', bridgeMetadataServices(), (k) => k));
    fireEvent.click(await screen.findByTestId('save-as-copy'));
    const alert = await screen.findByTestId('metadata-alert');
    const dialog = shell.callsOf('plugin:dialog|save')[0].args as { options: { defaultPath: string } };
    expect(dialog.options.defaultPath).toBe('/m/song (copy 2).mp3');
    expect(shell.callsOf('write_media_metadata')[0].args).toMatchObject({
      args: { input_path: '/m/song.mp3', output_path: '/m/song (copy 2).mp3' },
    });
    // In the actions card, beside the button, not below the whole tag list.
    expect(within(screen.getByTestId('save-as-copy').parentElement!).getByTestId('metadata-alert')).toBe(alert);
    await waitFor(() => expect(alert.dataset.type).toBe('error'));
  });
});
