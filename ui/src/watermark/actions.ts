// Starting, cancelling and resetting the watermark batch.
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { useWatermarkStore } from './watermarkStore';
import { watermarkRecord, watermarkRequests } from './records';

export interface StartFeedback {
  /** Shows an error toast with a text of the "watermark" language pack. */
  showError: (key: string, values?: Record<string, unknown>) => void;
}

/** The pack key of what is missing before a start, if anything. */
export function missingInput(config: { type: string; text: string; imagePath: string }): string | undefined {
  if (config.type === 'text' && !config.text) return 'messages.enterWatermarkText';
  if (config.type === 'image' && !config.imagePath) return 'messages.selectWatermarkImage';
  return undefined;
}

/** Submits one task per entry not finished or running; a refused submission puts them back to idle. */
export async function startWatermarkTasks({ showError }: StartFeedback): Promise<void> {
  const store = useWatermarkStore.getState();
  const missing = missingInput(store.config);
  if (missing) {
    showError(missing);
    return;
  }
  // Finished files are not written again (a second Start would only add copies).
  const entries = store.queueTasks.filter((entry) => entry.status !== 'finished' && entry.status !== 'processing');
  if (entries.length === 0) return;
  const requests = watermarkRequests(entries, watermarkRecord(store.config));
  requests.forEach((request, i) =>
    store.updateTaskById(entries[i].id, { status: 'processing', progress: 0, args: request.args }),
  );
  try {
    await mediaTaskQueue.addTasks(requests, 'normal');
  } catch (failure) {
    showError('messages.submitFailed', { message: (failure as Error).message });
    const current = useWatermarkStore.getState();
    for (const entry of entries) current.updateTaskById(entry.id, { status: 'idle', progress: 0 });
  }
}

/** Cancels every processing entry at once; each becomes idle once all have answered. */
export async function cancelWatermarkTasks(): Promise<void> {
  const processing = useWatermarkStore.getState().queueTasks.filter((entry) => entry.status === 'processing');
  const outcomes = await Promise.allSettled(processing.map((entry) => mediaTaskQueue.cancelTaskById(entry.id)));
  outcomes.forEach((outcome) => {
    if (outcome.status === 'rejected') console.error('Failed to cancel watermark task:', outcome.reason);
  });
  const store = useWatermarkStore.getState();
  for (const entry of processing)
    store.updateTaskById(entry.id, { status: 'idle', progress: 0, errorMessage: undefined });
}

/** Back to the empty page with the default settings. */
export function reselectWatermarkFiles(): void {
  const store = useWatermarkStore.getState();
  store.clearTasks();
  store.resetConfig();
  store.setPreviewFrame(null);
  store.setPreviewLoading(false);
}
