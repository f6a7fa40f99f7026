export { MediaThumbnail, DEFAULT_THUMBNAIL_OPTIONS, type MediaThumbnailProps } from './MediaThumbnail';
export { VideoPreviewPlayer, type VideoPreviewPlayerProps } from './VideoPreviewPlayer';
export { AudioPreviewPlayer, type AudioPreviewPlayerProps } from './AudioPreviewPlayer';
export { ImagePreviewViewer, type ImagePreviewViewerProps } from './ImagePreviewViewer';
export { PreviewDialog } from './PreviewDialog';
export { previewKindOf, type PreviewKind } from './mediaKind';
export { needsWebTranscode, isFragmentedMp4Name, mseMimeCandidates } from './videoRules';
