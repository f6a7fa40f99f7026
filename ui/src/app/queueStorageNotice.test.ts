import { describe, expect, it, vi } from 'vitest';
import en from '../../locales/en/common.json';
import zh from '../../locales/zh/common.json';
import { QUEUE_STORAGE_ERROR_EVENT, listenQueueStorageErrors } from './queueStorageNotice';

type Callback = (payload: { error_message?: unknown }) => void;

describe('queue storage notice', () => {
  it('shows the notice with the storage text for each event and stops listening when dropped', async () => {
    const handlers = new Map<string, Callback>();
    const off = vi.fn();
    const subscribe = vi.fn(async (name: string, callback: Callback) => {
      handlers.set(name, callback);
      return off;
    });
    const notice = vi.fn();
    const stop = listenQueueStorageErrors(subscribe, notice);
    await Promise.resolve();
    expect(subscribe).toHaveBeenCalledWith(QUEUE_STORAGE_ERROR_EVENT, expect.any(Function));
    handlers.get(QUEUE_STORAGE_ERROR_EVENT)?.({ error_message: 'database or disk is full' });
    handlers.get(QUEUE_STORAGE_ERROR_EVENT)?.({});
    expect(notice.mock.calls).toEqual([['database or disk is full'], [undefined]]);
    stop();
    expect(off).toHaveBeenCalledOnce();
  });

  it('drops a subscription that arrives after the page left', async () => {
    const off = vi.fn();
    const stop = listenQueueStorageErrors(async () => off, vi.fn());
    stop();
    await Promise.resolve();
    await Promise.resolve();
    expect(off).toHaveBeenCalledOnce();
  });

  it('has the notice in both language packs', () => {
    expect(en.queue_storage.notice).toBe(
      'The data folder is full or cannot be written; waiting tasks will start when it can.',
    );
    expect(zh.queue_storage.notice).toBe('数据文件夹已满或无法写入，等待中的任务将在可写入后开始。');
  });
});
