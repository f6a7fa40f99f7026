export { MediaThumbnail, type MediaThumbnailProps } from './MediaThumbnail';
export { DEFAULT_THUMBNAIL_OPTIONS, useTileImage } from './useTileImage';
export { VideoPreviewPlayer, type VideoPreviewPlayerProps } from './VideoPreviewPlayer';
export { AudioPreviewPlayer, type AudioPreviewPlayerProps } from './AudioPreviewPlayer';
export { ImagePreviewViewer, type ImagePreviewViewerProps } from './ImagePreviewViewer';
export { PreviewDialog } from './PreviewDialog';
export { previewKindOf, type PreviewKind } from './mediaKind';
export { needsWebTranscode, isFragmentedMp4Name, mseMimeCandidates } from './videoRules';
