import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommandBridge } from '../../bridge/CommandBridge';
import type { MediaTaskCard, NormalizedMediaDetails } from '../../bridge/types';
import type { TaskItem, TaskPatch } from '../../tasks/types';
import { AddFilesButtonGroup } from './AddFilesButtonGroup';
import { middleEllipsis } from './NameDisplay';
import { OutputTitleEditor } from './OutputTitleEditor';
import { StatusBadge } from './StatusBadge';
import { TaskLoadErrorRow } from './TaskPlaceholders';
import { probeStateOf, useMediaProbe } from './useMediaProbe';

afterEach(cleanup);

describe('name display', () => {
  it.each([
    ['abcdefghijklmnopqrst', 6, 6, 'abcdef...opqrst'],
    ['abcdefghijklm', 6, 6, 'abcdefghijklm'],
    ['/home/user/Downloads/output', 14, 6, '/home/user/Dow...output'],
  ])('%s with %d and %d', (name, start, end, shown) => {
    expect(middleEllipsis(name, start, end)).toBe(shown);
  });
});

describe('add files button group', () => {
  it('a click soon after the pointer came in opens the dialog, not the menu as well', async () => {
    vi.useFakeTimers();
    const pick = vi.spyOn(CommandBridge.getInstance(), 'addFilesOrFolders').mockResolvedValue([]);
    try {
      const { container } = render(
        <AddFilesButtonGroup name="Add" multiple extensions={['mp3']} onAddPaths={() => {}} />,
      );
      const group = container.firstElementChild as HTMLElement;
      fireEvent.mouseEnter(group);
      fireEvent.click(screen.getByTestId('add-files'));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(500);
      });
      expect(pick).toHaveBeenCalledTimes(1);
      expect(screen.queryByTestId('add-folders')).toBeNull();
      // The next visit of the pointer opens it as before.
      fireEvent.mouseLeave(group);
      fireEvent.mouseEnter(group);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(500);
      });
      expect(screen.queryByTestId('add-folders')).not.toBeNull();
    } finally {
      pick.mockRestore();
      vi.useRealTimers();
    }
  });
});

describe('status badge', () => {
  it("shows the rounded progress while processing and the failure's reason beneath it", () => {
    const { rerender } = render(<StatusBadge task={{ status: 'processing', progress: 42.6 }} />);
    expect(screen.getByTestId('status-progress').textContent).toBe('43%');
    rerender(<StatusBadge task={{ status: 'error', progress: 0, errorMessage: 'decoder failed' }} />);
    expect(screen.getByTestId('status-error')).toBeTruthy();
    expect(screen.getByTestId('failure-detail').textContent).toBe('decoder failed');
    rerender(<StatusBadge task={{ status: 'bogus' as TaskItem['status'], progress: 0 }} />);
    expect(screen.getByTestId('status-badge').dataset.status).toBe('idle');
  });
});

describe('load failure row', () => {
  it('names the file that failed beside the reason', () => {
    render(
      <TaskLoadErrorRow
        error="Unsupported format: xyz"
        path="/home/u/in/holiday clip.xyz"
        onRetry={() => {}}
        onDelete={() => {}}
      />,
    );
    expect(screen.getByTestId('task-load-error-name').textContent).toBe('holiday clip.xyz');
    expect(screen.getByTestId('task-load-error').textContent).toContain('Unsupported format: xyz');
  });
});

describe('output title editor', () => {
  const edit = (text: string, key: 'Enter' | 'Escape' | 'blur') => {
    const onChange = vi.fn();
    render(<OutputTitleEditor value="clip" onChange={onChange} />);
    fireEvent.click(screen.getByRole('button'));
    const input = screen.getByTestId('output-title-input');
    fireEvent.change(input, { target: { value: text } });
    if (key === 'blur') fireEvent.blur(input);
    else fireEvent.keyDown(input, { key });
    cleanup();
    return onChange.mock.calls.map((c) => c[0]);
  };

  it.each([
    ['  clean take ', 'Enter', ['clean take']],
    ['other', 'blur', ['other']],
    ['   ', 'Enter', []],
    [' clip ', 'Enter', []],
    ['other', 'Escape', []],
  ] as const)('%j then %s', (text, key, committed) => {
    expect(edit(text, key)).toEqual(committed);
  });
});

describe('probing pass', () => {
  const entry = (id: string, path: string): TaskItem => ({
    id,
    status: 'idle',
    progress: 0,
    fileType: 'audio',
    args: { task_id: id, input_path: path },
  });
  const details = (path: string) => ({ path, title: path.slice(1) }) as NormalizedMediaDetails;

  it('marks only the entry without a result, and a retry probes it alone', async () => {
    const batch = vi.fn(async (paths: string[]): Promise<MediaTaskCard[]> =>
      paths
        .filter((p) => p !== '/b' || batch.mock.calls.length > 1)
        .map((p) => ({ details: details(p), thumbnailPath: `${p}.jpg` })),
    );
    let tasks = [entry('1', '/a'), entry('2', '/b'), entry('3', '/c')];
    // As the page store does: the entry gets its details, and the page renders again.
    const update = vi.fn((id: string, patch: TaskPatch) => {
      tasks = tasks.map((t) => (t.id === id ? { ...t, mediaDetails: details(t.args.input_path) } : t));
      return patch;
    });
    const build = (_: TaskItem, d: NormalizedMediaDetails) => ({ outputTitle: d.title });
    const { result, rerender } = renderHook(() => useMediaProbe(tasks, update, build, undefined, batch));
    await act(async () => {});
    rerender();
    expect(batch).toHaveBeenCalledTimes(1);
    expect(batch.mock.calls[0]).toEqual([['/a', '/b', '/c'], { width: 160, height: 90, fitMode: 'cover' }]);
    expect(update.mock.calls).toEqual([
      ['1', { outputTitle: 'a', thumbnailPath: '/a.jpg' }],
      ['3', { outputTitle: 'c', thumbnailPath: '/c.jpg' }],
    ]);
    expect(result.current.metaStateById['2']).toEqual({ status: 'error', error: 'Failed to load media details' });
    await act(async () => result.current.retryMeta('2'));
    expect(batch.mock.calls[1][0]).toEqual(['/b']);
    expect(batch).toHaveBeenCalledTimes(2);
  });

  it("fails only the entry whose target cannot be built, with the builder's text", async () => {
    const batch = vi.fn(async (paths: string[]): Promise<MediaTaskCard[]> =>
      paths.map((p) => ({ details: details(p) })),
    );
    let tasks = [entry('1', '/a.webm'), entry('2', '/b.mp4')];
    const update = vi.fn((id: string, _patch: TaskPatch) => {
      tasks = tasks.map((t) => (t.id === id ? { ...t, mediaDetails: details(t.args.input_path) } : t));
    });
    const build = (t: TaskItem) => {
      if (t.args.input_path.endsWith('.webm')) throw new Error('Unsupported video encoder: libvpx');
      return { outputTitle: 'b' };
    };
    const { result, rerender } = renderHook(() => useMediaProbe(tasks, update, build, undefined, batch));
    await act(async () => {});
    rerender();
    expect(batch).toHaveBeenCalledTimes(1);
    expect(update.mock.calls).toEqual([['2', { outputTitle: 'b', thumbnailPath: undefined }]]);
    expect(result.current.metaStateById).toEqual({
      '1': { status: 'error', error: 'Unsupported video encoder: libvpx' },
      '2': { status: 'idle' },
    });
  });

  it('loads the good files of a batch holding one broken file, and asks in chunks of 16', async () => {
    // As the native batch does: the first unreadable path fails the whole call.
    const batch = vi.fn(async (paths: string[]): Promise<MediaTaskCard[]> => {
      const broken = paths.find((p) => p.endsWith('broken.mp4'));
      if (broken) throw new Error(`Failed to probe ${broken}`);
      return paths.map((p) => ({ details: details(p) }));
    });
    const paths = [
      '/holiday.mp4',
      '/photo.jpg',
      '/broken.mp4',
      '/song.mp3',
      ...Array.from({ length: 30 }, (_, n) => `/extra${n}.mp3`),
    ];
    let tasks = paths.map((p, n) => entry(String(n), p));
    const update = vi.fn((id: string) => {
      tasks = tasks.map((t) => (t.id === id ? { ...t, mediaDetails: details(t.args.input_path) } : t));
    });
    const { result, rerender } = renderHook(() => useMediaProbe(tasks, update, () => ({}), undefined, batch));
    await act(async () => {});
    rerender();
    const asked = batch.mock.calls.map((c) => c[0]);
    expect(asked.slice(0, 3).map((c) => c.length)).toEqual([16, 16, 2]);
    // The failed chunk is asked again path by path.
    expect(asked.slice(3)).toEqual(paths.slice(0, 16).map((p) => [p]));
    expect(update).toHaveBeenCalledTimes(paths.length - 1);
    expect(result.current.metaStateById['2']).toEqual({ status: 'error', error: 'Failed to probe /broken.mp4' });
    expect(
      tasks
        .filter((t) => t.id !== '2')
        .every((t) => t.mediaDetails && result.current.metaStateById[t.id].status === 'idle'),
    ).toBe(true);
  });

  it('marks the whole batch with the failure of the call', async () => {
    const batch = vi.fn(async () => {
      throw new Error('probe refused');
    });
    const tasks = [entry('1', '/a'), entry('2', '/b')];
    const { result } = renderHook(() => useMediaProbe(tasks, vi.fn(), () => ({}), undefined, batch));
    await act(async () => {});
    expect(tasks.map((t) => probeStateOf(t, result.current.metaStateById))).toEqual([
      { status: 'error', error: 'probe refused' },
      { status: 'error', error: 'probe refused' },
    ]);
  });
});
