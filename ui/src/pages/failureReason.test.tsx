import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectTaskStores } from '../app/taskStores';
import type { TaskHistoryItem } from '../bridge/types';
import { useConverterStore } from '../converter/converterStore';
import { bridgeMetadataServices } from '../metadata/services';
import { useMetadataEditorStore } from '../metadata/store';
import { failureKey } from '../tasks/failureReason';
import { answerCards, installShell, pageI18n, renderPage, settle, taskEvent, type Language } from '../test/pageHarness';
import ConverterPage from '../converter/ConverterPage';
import TasksPage from '../history/TasksPage';

const shell = installShell();
connectTaskStores();
const NATIVE = '无法创建输出文件: Operation not permitted';
const SENTENCE: Record<Language, string> = {
  en: 'This folder cannot be written to. Choose another "Save to" folder.',
  zh: '无法写入此文件夹，请选择其他保存位置。',
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useConverterStore.getState().clearTasks();
  shell.calls.length = 0;
});
afterEach(cleanup);

describe("a failure in the user's words", { timeout: 20_000 }, () => {
  it.each(['en', 'zh'] as const)(
    'in %s: the failed row shows the reason, the native text as detail, and offers to try again',
    async (lng) => {
      answerCards(shell, [{ path: '/m/a.mp4', kind: 'video' }]);
      renderPage(<ConverterPage />, lng);
      useConverterStore.getState().addTasksByPaths(['/m/a.mp4']);
      await waitFor(() => expect(screen.getAllByTestId('target-summary')).toHaveLength(1));
      await useConverterStore.getState().pushTasksToQueue();
      const [task] = (shell.callsOf('media_task_submit')[0].args as { tasks: { args: { task_id: string } }[] }).tasks;
      shell.emit('media_task_event', taskEvent(task.args.task_id, { event_type: 'error', error_message: NATIVE }));
      const reason = await screen.findByTestId('failure-reason');
      expect(within(reason).getByTestId('failure-sentence').textContent).toBe(SENTENCE[lng]);
      expect(within(reason).getByTestId('failure-detail').textContent).toBe(NATIVE);
      expect(screen.getByTestId('row-convert').textContent).toBe(lng === 'en' ? 'Try Again' : '重试');
    },
  );

  it.each(['en', 'zh'] as const)(
    'in %s: the Tasks row shows the reason and its folder button says there is no output',
    async (lng) => {
      const row: TaskHistoryItem = {
        id: 't1',
        task_type: 'convert-to-video',
        media_type: 'video',
        status: 'error',
        input_path: '/m/a.mp4',
        output_path: '/out/a.mp4',
        output_size: null,
        output_duration: null,
        title: 'a',
        thumbnail: null,
        created_at: 1_700_000_000_000,
        finished_at: 1_700_000_001_000,
        error_message: NATIVE,
      };
      shell.handle('get_task_history', () => [row]);
      renderPage(<TasksPage />, lng);
      const reason = await screen.findByTestId('failure-reason');
      expect(within(reason).getByTestId('failure-sentence').textContent).toBe(SENTENCE[lng]);
      expect(within(reason).getByTestId('failure-detail').textContent).toBe(NATIVE);
      expect(screen.getByTestId('open-folder').title).toBe(
        lng === 'en' ? 'The task failed, so it has no output to show' : '任务失败，没有可显示的输出',
      );
      await settle();
    },
  );

  it.each([
    ['无法打开输入文件: /m/x.mp4', 'read_input'],
    ['无法创建输出文件: No space left on device', 'no_space'],
    ['未找到音频流', 'no_audio'],
    ['无法创建视频编码器: libx264', 'encoder'],
    ['解析视频水印 filter 失败: bad', 'watermark'],
    ['something unexpected', 'generic'],
  ])('%s reads as the %s sentence', (text, key) => {
    expect(failureKey(text)).toBe(key);
  });
});

describe('a picture too large to open', { timeout: 20_000 }, () => {
  const TOO_LARGE = '无法打开输入文件: image too large: 40000x40000';
  const TOO_LARGE_SENTENCE: Record<Language, string> = {
    en: 'The picture is too large to open with the memory available.',
    zh: '图片太大，可用内存不足以打开它。',
  };

  it.each(['en', 'zh'] as const)('in %s: its card reads as the sentence, the native text as detail', async (lng) => {
    shell.handle('probe_media_card_batch', () => {
      throw { code: 'PROBE_FAILED', message: TOO_LARGE };
    });
    try {
      renderPage(<ConverterPage />, lng);
      useConverterStore.getState().addTasksByPaths(['/m/huge.png']);
      const row = await screen.findByTestId('task-load-error');
      expect(within(row).getByTestId('task-load-error-sentence').textContent).toBe(TOO_LARGE_SENTENCE[lng]);
      expect(within(row).getByTestId('failure-detail').textContent).toBe(TOO_LARGE);
    } finally {
      answerCards(shell, []);
    }
  });

  it.each(['en', 'zh'] as const)('in %s: its details read as the sentence', async (lng) => {
    const t = pageI18n(lng).getFixedT(null, 'metadata');
    shell.handle('probe_media_info', () => {
      throw { code: 'PROBE_FAILED', message: TOO_LARGE };
    });
    await act(() => useMetadataEditorStore.getState().loadFile('/m/huge.png', bridgeMetadataServices(), t));
    expect(useMetadataEditorStore.getState().message).toEqual({
      type: 'error',
      text: t('loadError', { error: TOO_LARGE_SENTENCE[lng] }),
    });
  });
});
