import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import type { TaskHistoryItem } from '../bridge/types';
import { controlled } from '../test/fakeShell';
import { myFile } from '../test/myFiles';
import { installShell, pageI18n } from '../test/pageHarness';
import { useTaskHistory } from './useTaskHistory';

const shell = installShell();
const i18n = pageI18n('en');
const wrapper = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;
afterEach(cleanup);

describe('useTaskHistory', () => {
  it("shows the second sort flip's rows when the first flip's answer comes back after them", async () => {
    const answers = new Map<string, ReturnType<typeof controlled<TaskHistoryItem[]>>>();
    shell.handle('get_task_history', (args) => {
      const answer = controlled<TaskHistoryItem[]>();
      answers.set(`${args?.sortBy} ${args?.sortOrder}`, answer);
      return answer.promise;
    });
    const hook = renderHook(() => useTaskHistory(), { wrapper });
    await waitFor(() => expect(answers.has('created_at desc')).toBe(true));
    await act(async () => answers.get('created_at desc')!.resolve([myFile(0), myFile(1)]));
    answers.clear();

    act(() => hook.result.current.sortBy('created_at'));
    await waitFor(() => expect(answers.has('created_at asc')).toBe(true));
    act(() => hook.result.current.sortBy('created_at'));
    await waitFor(() => expect(answers.has('created_at desc')).toBe(true));
    await act(async () => answers.get('created_at desc')!.resolve([myFile(2), myFile(3)]));
    await act(async () => answers.get('created_at asc')!.resolve([myFile(3), myFile(2)]));
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(['f2', 'f3']);
    expect(hook.result.current.sorting).toEqual({ id: 'created_at', desc: true });
    expect(hook.result.current.loading).toBe(false);
  });
});
