export * from './types';
export { createTaskStore, mergeTaskPatch, type TaskStoreState } from './createTaskStore';
export { MediaTaskQueue, mediaTaskQueue, type QueuedTaskRequest } from './mediaTaskQueue';
export { resolveTaskTitle, outputTitleOf, outputPathFor, speedFlags } from './titles';
export { useConverterStore, defaultConverterConfig } from './converterStore';
export { useCompressorStore, defaultCompressorConfig } from './compressorStore';
export { useDenoiseStore, defaultDenoiseConfig, defaultDenoiseFilter, denoiseExtensions } from './denoiseStore';
export * from './watermarkStore';
