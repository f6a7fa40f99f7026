// Route by route, the English interface shows no Chinese text: not in what is written on the
// page, nor in the names and hints of its controls. File names and the native detail lines of
// failures are the only texts the page shows as they come.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router';
import { Toaster } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import type { MyFileItem, TaskHistoryItem } from '../bridge/types';
import { useCompressorStore } from '../compressor/compressorStore';
import { useConverterStore } from '../converter/converterStore';
import { useDenoiseStore } from '../denoise/denoiseStore';
import { bridgeMetadataServices } from '../metadata/services';
import { useMetadataEditorStore } from '../metadata/store';
import { useWatermarkStore } from '../watermark/watermarkStore';
import {
  answerCards,
  installShell,
  mediaCard,
  renderPage,
  settle,
  taskEvent,
  type FakeMedia,
  type Language,
} from '../test/pageHarness';
import CompressorPage from '../compressor/CompressorPage';
import ConverterPage from '../converter/ConverterPage';
import DenoisePage from './DenoisePage';
import HomePage from '../home/HomePage';
import MetadataPage from '../metadata/MetadataPage';
import MyFilesPage from '../myfiles/MyFilesPage';
import TasksPage from '../history/TasksPage';
import WatermarkPage from '../watermark/WatermarkPage';
import { SignInDialog } from '../auth/SignInDialog';
import type { DesktopSignIn } from '../auth/signIn';
import { SizeEstimateLine } from '../compressor/SettingsDialog';
import { AudioPreviewPlayer, ImagePreviewViewer } from '../preview';

const shell = installShell();
connectTaskStores();
afterEach(cleanup);

const CHINESE = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;
const NATIVE = '无法打开输入文件: /m/clip.mp4';
const media: FakeMedia[] = [
  { path: '/m/clip.mp4', kind: 'video' },
  { path: '/m/song.mp3', kind: 'audio' },
  { path: '/m/photo.png', kind: 'image' },
  { path: '/m/anim.gif', kind: 'image' },
];
answerCards(shell, media);
shell.handle('probe_media_info', (args) => mediaCard(media.find((m) => m.path === args?.path) ?? media[0]).probe);
const history = (n: number, task_type: string, status: string, output: string): TaskHistoryItem => ({
  id: `h${n}`,
  task_type,
  media_type: 'video',
  status,
  input_path: `/m/in${n}.mp4`,
  output_path: output,
  output_size: 1000,
  output_duration: '00:00:02',
  title: `out${n}`,
  thumbnail: null,
  created_at: 1_700_000_000_000,
  finished_at: 1_700_000_002_000,
  error_message: status === 'error' ? NATIVE : null,
});
const historyRows = [
  history(1, 'convert-denoise', 'finished', '/o/a.mp3'),
  history(2, 'convert-to-animated-image', 'error', '/o/b.gif'),
  history(3, 'compress-video', 'processing', '/o/c.mp4'),
  history(4, 'watermark', 'cancelled', '/o/d.mp4'),
  history(5, 'convert-to-video', 'idle', '/o/e.mp4'),
];
shell.handle('get_task_history', () => historyRows);
shell.handle('get_my_files', () => historyRows.map((r) => ({ ...r, status: 'finished' }) as MyFileItem));

/** Every Chinese text the page shows outside native detail lines. */
function chineseTexts(): string[] {
  const found: string[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node instanceof Element ? node : node.parentElement;
    if (element?.closest('[data-testid="failure-detail"]')) continue;
    if (node instanceof Element) {
      for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
        const value = node.getAttribute(name);
        if (value && CHINESE.test(value)) found.push(`${node.tagName.toLowerCase()}[${name}]: ${value}`);
      }
    } else if (CHINESE.test(node.textContent ?? '')) {
      found.push(`${element?.tagName.toLowerCase()}: ${node.textContent}`);
    }
  }
  return found;
}

async function showRoute(page: ReactElement, prepare?: () => Promise<void> | void) {
  renderPage(<MemoryRouter>{page}</MemoryRouter>);
  await settle();
  await prepare?.();
  await settle(5);
}

async function runAll<T extends { getState(): { pushTasksToQueue(): Promise<void> } }>(store: T) {
  await act(() => store.getState().pushTasksToQueue());
}

/** Ends the first submitted task with a native failure and the second as finished. */
async function endTasks() {
  const submitted = shell
    .callsOf('media_task_submit')
    .flatMap((c) => (c.args as { tasks: { type: string; args: { task_id: string } }[] }).tasks);
  const [failed, done] = submitted.slice(-2);
  shell.emit(
    'media_task_event',
    taskEvent(failed.args.task_id, { task_type: failed.type, event_type: 'error', error_message: NATIVE }),
  );
  if (done)
    shell.emit(
      'media_task_event',
      taskEvent(done.args.task_id, { task_type: done.type, event_type: 'complete', progress: 100 }),
    );
  await settle(5);
}

describe('the English interface', { timeout: 30_000 }, () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});

  it.each<[string, () => ReactElement, (() => Promise<void> | void)?]>([
    ['home', () => <HomePage />],
    [
      'converter',
      () => <ConverterPage />,
      async () => {
        useConverterStore.getState().addTasksByPaths(media.map((m) => m.path));
        await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(4));
        await runAll(useConverterStore);
        await endTasks();
      },
    ],
    [
      'compressor',
      () => <CompressorPage />,
      async () => {
        useCompressorStore.getState().addTasksByPaths(media.map((m) => m.path));
        await settle(5);
        await runAll(useCompressorStore);
        await endTasks();
      },
    ],
    [
      'denoise',
      () => <DenoisePage />,
      async () => {
        useDenoiseStore.getState().addTasksByPaths(['/m/clip.mp4', '/m/song.mp3']);
        await settle(5);
        await runAll(useDenoiseStore);
        await endTasks();
      },
    ],
    ['tasks', () => <TasksPage />],
    ['my files', () => <MyFilesPage />],
    [
      'metadata',
      () => <MetadataPage />,
      () => act(() => useMetadataEditorStore.getState().loadFile('/m/song.mp3', bridgeMetadataServices(), (k) => k)),
    ],
    [
      'watermark',
      () => <WatermarkPage />,
      () => useWatermarkStore.getState().addTasksByPaths(['/m/clip.mp4', '/m/photo.png']),
    ],
  ])('%s', async (_, page, prepare) => {
    await showRoute(page(), prepare);
    expect(chineseTexts()).toEqual([]);
  });

  it.each<[string, () => ReactElement]>([
    ['the audio player', () => <AudioPreviewPlayer filePath="/m/song.mp3" />],
    ['the audio player without a file', () => <AudioPreviewPlayer filePath="" />],
    ['the image viewer', () => <ImagePreviewViewer imagePath="/m/photo.png" />],
    ["the compressor's size estimate", () => <SizeEstimateLine estimate="1.2 MB" />],
    [
      'the sign-in dialog of a build without an account service',
      () => (
        <SignInDialog
          open
          onOpenChange={() => {}}
          onSuccess={() => {}}
          signIn={{ isAvailable: () => false } as unknown as DesktopSignIn}
        />
      ),
    ],
  ])('%s', async (_, element) => {
    await showRoute(element());
    expect(document.body.textContent).not.toBe('');
    expect(chineseTexts()).toEqual([]);
  });

  it('Tasks names every task type in words', async () => {
    await showRoute(<TasksPage />);
    const types = [...document.querySelectorAll('tbody tr')].map((row) => row.children[3]?.textContent);
    expect(types).toEqual(['Noise Reduction', 'Convert to GIF', 'Compress Video', 'Watermark', 'Convert Video']);
  });

  it('the sign-in dialog says the account service is not set up', async () => {
    await showRoute(
      <SignInDialog
        open
        onOpenChange={() => {}}
        onSuccess={() => {}}
        signIn={{ isAvailable: () => false } as unknown as DesktopSignIn}
      />,
    );
    expect(document.getElementById('sign-in-unavailable')?.textContent).toBe(
      'The account service is not set up in this build, so signing in is not available.',
    );
  });

  it("the audio player shows the file's own title and artist", async () => {
    shell.handle('probe_media_info', () => {
      const probe = mediaCard({ path: '/m/track01.mp3', kind: 'audio' }).probe;
      return { ...probe, base: { ...probe.base, tags: { TITLE: 'Morning Song', artist: 'The Band' } } };
    });
    await showRoute(<AudioPreviewPlayer filePath="/m/track01.mp3" title="track01" />);
    await waitFor(() => expect(screen.getByTestId('audio-title').textContent).toBe('Morning Song'));
    expect(screen.getByText('The Band')).toBeTruthy();
  });
});

describe('failures the native side answers', { timeout: 30_000 }, () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});

  it.each<[string, () => never, string]>([
    [
      'a refused submission',
      () => {
        throw '[TASK_SUBMIT] invalid args';
      },
      'Could not submit the task. Check its settings and try again.',
    ],
    [
      'a submission failing without a word',
      () => {
        throw '';
      },
      'Could not submit the task',
    ],
  ])("the converter's notice for %s reads in English", async (_, failure, notice) => {
    shell.handle('media_task_submit', failure);
    try {
      await showRoute(
        <>
          <Toaster />
          <ConverterPage />
        </>,
        async () => {
          useConverterStore.getState().clearTasks();
          useConverterStore.getState().addTasksByPaths(['/m/clip.mp4']);
          await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(1));
          await act(() =>
            useConverterStore
              .getState()
              .pushTasksToQueue()
              .catch(() => {}),
          );
        },
      );
      await waitFor(() => expect(screen.getByText(notice)).toBeTruthy());
      expect(chineseTexts()).toEqual([]);
    } finally {
      shell.handle('media_task_submit', () => null);
    }
  });

  it.each<[Language, string]>([
    ['en', 'Failed to save metadata: Another dialog is still open. Answer it first, then try again.'],
    ['zh', '保存元数据失败：另一个对话框仍未关闭，请先处理它再重试。'],
  ])(
    'a dialog still open reads as a sentence of the %s interface where the metadata page shows it',
    async (lng, shown) => {
      shell.handle('plugin:dialog|save', () => {
        throw 'another dialog is still open: answer it first';
      });
      renderPage(
        <MemoryRouter>
          <MetadataPage />
        </MemoryRouter>,
        lng,
      );
      await settle();
      await act(() => useMetadataEditorStore.getState().loadFile('/m/song.mp3', bridgeMetadataServices(), (k) => k));
      await settle(5);
      fireEvent.click(screen.getByTestId('save-as-copy'));
      await waitFor(() => expect(screen.getByText(shown)).toBeTruthy());
      if (lng === 'en') expect(chineseTexts()).toEqual([]);
    },
  );
});
