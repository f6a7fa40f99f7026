import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { myFile } from '../test/myFiles';
import { installShell, renderPage } from '../test/pageHarness';
import MyFilesPage from '../myfiles/MyFilesPage';

const shell = installShell();
afterEach(cleanup);

const file = myFile;

describe('My Files', { timeout: 20_000 }, () => {
  it('after a removal, Load More still lists every entry; the removal says the file stays on disk', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    // The native list, as the history table keeps it: a removal takes the row out.
    let rows = Array.from({ length: 12 }, (_, n) => file(n));
    shell.handle('get_my_files', (args) =>
      rows.slice(Number(args?.offset), Number(args?.offset) + Number(args?.limit)),
    );
    shell.handle('delete_task_history', (args) => {
      rows = rows.filter((r) => r.id !== args?.id);
      return null;
    });
    renderPage(<MyFilesPage />);
    await waitFor(() => expect(screen.getAllByTestId('file-card')).toHaveLength(8));
    const first = screen.getAllByTestId('file-card')[0];
    fireEvent.click(within(first).getByTestId('card-menu-button'));
    fireEvent.click(within(first).getByRole('button', { name: 'Remove from List (the file stays on disk)' }));
    await waitFor(() => expect(screen.getAllByTestId('file-card')).toHaveLength(7));
    fireEvent.click(screen.getByRole('button', { name: 'Load More' }));
    await screen.findByTestId('myfiles-loaded-all');
    expect(screen.getAllByTestId('file-card').map((c) => c.dataset.id ?? c.textContent)).toHaveLength(11);
  });
});
