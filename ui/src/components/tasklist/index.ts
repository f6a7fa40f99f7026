export { AddFilesButtonGroup } from './AddFilesButtonGroup';
export { FactCells } from './FactCells';
export { NameDisplay, middleEllipsis } from './NameDisplay';
export { OutputFolderPicker, pickOutputFolder } from './OutputFolderPicker';
export { OutputTitleEditor } from './OutputTitleEditor';
export { StatusBadge } from './StatusBadge';
export { TaskLoadErrorRow, TaskSkeletonRow } from './TaskPlaceholders';
export { TaskThumbnail } from './TaskThumbnail';
export {
  useMediaProbe,
  probeStateOf,
  sameRow,
  useStableIds,
  CARD_THUMBNAIL,
  DEFAULT_PROBE_ERROR,
  type ProbeState,
} from './useMediaProbe';
export { ClearTasksButton, type ClearTasksButtonProps } from './ClearTasksButton';
export { RowSlot, TaskListPage, type TaskListPageProps } from './TaskListPage';
export { COMPRESSOR_ROW_HEIGHT, CONVERTER_ROW_HEIGHT, ROW_OVERSCAN, ROW_SLOT_HEIGHT, rowWindow } from './rowWindow';
export { deleteOrCancelEntry, isBusy, type EntryListActions } from './entryActions';
export { TaskPageFooter, submitAllEntries, type SubmitAllAction, type TaskPageFooterProps } from './TaskPageFooter';
export { FailureReason } from './FailureReason';
