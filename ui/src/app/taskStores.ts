// Connects the tool pages' stores to the media task queue at start-up: the queue hands every
// accepted task event to the store update, which loads the owning store on its first event
// (a page never opened costs nothing until then). The stores submit through the queue, so the
// queue itself must not know them; this is the one place that knows both.
import { mediaTaskQueue, type TaskEventReceiver } from '../tasks/mediaTaskQueue';
import { storeUpdater, type StoreKey, type TaskEventSink } from '../tasks/eventRouting';

const STORE_LOADERS: Record<StoreKey, () => Promise<TaskEventSink>> = {
  converter: () => import('../converter/converterStore').then((m) => m.useConverterStore.getState()),
  denoise: () => import('../denoise/denoiseStore').then((m) => m.useDenoiseStore.getState()),
  compressor: () => import('../compressor/compressorStore').then((m) => m.useCompressorStore.getState()),
  watermark: () => import('../watermark/watermarkStore').then((m) => m.useWatermarkStore.getState()),
};

/** One receiver for the page's life: connecting twice still updates a store once per event. */
const updateTaskStores = storeUpdater((key) => STORE_LOADERS[key]());

/** Makes the queue's events reach the stores; answers the disconnection. */
export function connectTaskStores(
  queue: { receive(receiver: TaskEventReceiver): () => void } = mediaTaskQueue,
): () => void {
  return queue.receive(updateTaskStores);
}
