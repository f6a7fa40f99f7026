import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError, success: vi.fn() } }));

import { TaskPageFooter, type SubmitAllAction } from './TaskPageFooter';

afterEach(() => {
  cleanup();
  toastError.mockReset();
  vi.restoreAllMocks();
});

const submitAll = (run: () => Promise<unknown>): SubmitAllAction => ({
  label: 'Start All',
  testId: 'start-all',
  run,
  failureToast: 'could not start',
  failureLog: 'Failed to start all:',
});
const clear = { hasRunningTasks: async () => false, clearQueue: async () => {}, clearList: () => {} };

describe('task page footer', () => {
  it.each([
    ['with the clear button', clear, 1],
    ['without it (the converter has it in its toolbar)', undefined, 0],
  ])('%s', (_, clearAction, clearButtons) => {
    render(
      <TaskPageFooter
        settings={<span>ratio</span>}
        outputLabel="Save to"
        clear={clearAction}
        submitAll={submitAll(async () => {})}
      />,
    );
    expect(screen.queryAllByTestId('clear-tasks')).toHaveLength(clearButtons);
    expect(screen.getByTestId('start-all').textContent).toBe('Start All');
  });

  it('announces and logs a refused submission, and is silent when it is taken', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refusal = new Error('queue refused');
    const runs = [vi.fn(async () => {}), vi.fn(async () => Promise.reject(refusal))];
    for (const run of runs) {
      cleanup();
      render(
        <TaskPageFooter settingsLabel="Target" settings={<span />} outputLabel="Save to" submitAll={submitAll(run)} />,
      );
      fireEvent.click(screen.getByTestId('start-all'));
      await waitFor(() => expect(run).toHaveBeenCalledOnce());
    }
    await waitFor(() => expect(toastError).toHaveBeenCalledWith('could not start'));
    expect(toastError).toHaveBeenCalledOnce();
    expect(logged).toHaveBeenCalledWith('Failed to start all:', refusal);
  });
});
