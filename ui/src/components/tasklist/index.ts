export { AddFilesButtonGroup } from './AddFilesButtonGroup';
export { NameDisplay, middleEllipsis } from './NameDisplay';
export { OutputFolderPicker, pickOutputFolder } from './OutputFolderPicker';
export { OutputTitleEditor } from './OutputTitleEditor';
export { StatusBadge } from './StatusBadge';
export { TaskLoadErrorRow, TaskSkeletonRow } from './TaskPlaceholders';
export { TaskThumbnail } from './TaskThumbnail';
export { useMediaProbe, probeStateOf, CARD_THUMBNAIL, DEFAULT_PROBE_ERROR, type ProbeState } from './useMediaProbe';
export { ClearTasksButton, type ClearTasksButtonProps } from './ClearTasksButton';
