import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { controlled } from '../test/fakeShell';
import { myFile } from '../test/myFiles';
import { installShell } from '../test/pageHarness';
import { useMyFiles } from './useMyFiles';

const shell = installShell();
// The hook's search waits on a timer: unmounting clears it before the page's window goes.
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const file = myFile;

/** The native list of `count` files, paged as the history table pages it. */
function listFiles(count: number) {
  const rows = Array.from({ length: count }, (_, n) => file(n));
  shell.handle('get_my_files', (args) => rows.slice(Number(args?.offset), Number(args?.offset) + Number(args?.limit)));
  return rows;
}

async function mounted() {
  const hook = renderHook(() => useMyFiles());
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  return hook;
}

const ids = (hook: Awaited<ReturnType<typeof mounted>>) => hook.result.current.cards.map((c) => c.id);

describe('useMyFiles', { timeout: 20_000 }, () => {
  it('lists an entry that a finished task pushed onto the next page once', async () => {
    const rows = listFiles(12);
    const hook = await mounted();
    expect(ids(hook)).toEqual(rows.slice(0, 8).map((r) => r.id));
    // A task ends meanwhile: its row comes first, so the next page starts with the eighth again.
    rows.unshift(file(99));
    act(() => hook.result.current.loadMore());
    await waitFor(() => expect(hook.result.current.hasMore).toBe(false));
    expect(ids(hook)).toEqual(rows.slice(1).map((r) => r.id));
  });

  it('a batch removal that fails for one file removes none and keeps the selection; a later one removes all', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    listFiles(8);
    let refuse = 'f2';
    shell.handle('delete_task_history', (args) => {
      if (args?.id === refuse) throw 'locked';
      return null;
    });
    const hook = await mounted();
    act(() => hook.result.current.toggle('f1'));
    act(() => hook.result.current.toggle('f2'));
    await act(() => hook.result.current.deleteSelected());
    expect(ids(hook)).toHaveLength(8);
    expect([...hook.result.current.selected]).toEqual(['f1', 'f2']);
    refuse = '';
    await act(() => hook.result.current.deleteSelected());
    expect(ids(hook)).toEqual(['f0', 'f3', 'f4', 'f5', 'f6', 'f7']);
    expect(hook.result.current.selected.size).toBe(0);
  });

  it('selects every listed card, then none; a card removed on its own leaves the selection', async () => {
    listFiles(8);
    shell.handle('delete_task_history', () => null);
    const hook = await mounted();
    act(() => hook.result.current.toggleAll());
    expect(hook.result.current.allSelected).toBe(true);
    await act(() => hook.result.current.deleteCard(hook.result.current.cards[0]));
    expect(hook.result.current.selected.has('f0')).toBe(false);
    expect(hook.result.current.allSelected).toBe(true);
    act(() => hook.result.current.toggleAll());
    expect(hook.result.current.selected.size).toBe(0);
  });

  it("shows the newest tab's answer when an older one comes back after it", async () => {
    listFiles(8);
    const hook = await mounted();
    const answers = new Map<string, ReturnType<typeof controlled<unknown>>>();
    shell.handle('get_my_files', (args) => {
      const answer = controlled<unknown>();
      answers.set(String(args?.mediaType), answer);
      return answer.promise;
    });
    act(() => hook.result.current.setTab('video'));
    await waitFor(() => expect(answers.has('video')).toBe(true));
    act(() => hook.result.current.setTab('image'));
    await waitFor(() => expect(answers.has('image')).toBe(true));
    const picture = { ...file(50), id: 'img', media_type: 'image', output_path: '/out/a.png' };
    await act(async () => answers.get('image')!.resolve([picture]));
    await act(async () => answers.get('video')!.resolve([file(60)]));
    expect(ids(hook)).toEqual(['img']);
    expect(hook.result.current.loading).toBe(false);
  });
});
