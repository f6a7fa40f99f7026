// The notice the page shows when the queue cannot write its database (the data folder is
// full or read-only, or another program holds the database): the native side sends
// "media_queue_storage_error" once per spell of failures, with the storage's own text; the
// waiting tasks start by themselves once it can write again, so the notice only informs.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { CommandBridge } from '../bridge/CommandBridge';

export const QUEUE_STORAGE_ERROR_EVENT = 'media_queue_storage_error';
export const QUEUE_STORAGE_NOTICE_KEY = 'queue_storage.notice';

interface QueueStorageError {
  error_message?: unknown;
}

type Subscribe = (name: string, callback: (payload: QueueStorageError) => void) => Promise<() => void>;

/** Shows one notice per event, replacing an earlier one still on screen. */
export function listenQueueStorageErrors(subscribe: Subscribe, notice: (detail: string | undefined) => void) {
  let unlisten: (() => void) | undefined;
  let stopped = false;
  subscribe(QUEUE_STORAGE_ERROR_EVENT, (payload) => {
    const detail = typeof payload?.error_message === 'string' ? payload.error_message : undefined;
    notice(detail);
  }).then(
    (off) => {
      if (stopped) off();
      else unlisten = off;
    },
    (failure: unknown) => console.error('Failed to listen to queue storage errors:', failure),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export function useQueueStorageNotice() {
  const { t } = useTranslation();
  useEffect(() => {
    const bridge = CommandBridge.getInstance();
    if (!bridge.isDesktopShell()) return;
    return listenQueueStorageErrors(
      (name, callback) => bridge.on<QueueStorageError>(name, callback),
      (detail) => toast.warning(t(QUEUE_STORAGE_NOTICE_KEY), { id: QUEUE_STORAGE_ERROR_EVENT, description: detail }),
    );
  }, [t]);
}
