export { UploadPanel, UPLOAD_PANEL_KEY, supportHint } from './UploadPanel';
export { DragDropManager, dragDropManager, registerDropPanel, type DragEventRecord } from './DragDropManager';
export {
  createConverterTaskByPath,
  createCompressorTaskByPath,
  catalogFileType,
  pathExtension,
  pathFormat,
} from './entries';
export { announceRefused, refusedPaths, withoutUnnamed } from './refusals';
