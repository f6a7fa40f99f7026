// The kind of a media file by its extension, as the preview tile picks icon and player.
import { AUDIO_FORMATS, catalogFormatOf, IMAGE_FORMATS, VIDEO_FORMATS } from '../catalog';
import { fileExtension } from '../lib/path';

export type PreviewKind = 'video' | 'audio' | 'image' | 'gif';

// A GIF plays as a picture of its own, so it is not among the still images.
const KINDS: Record<PreviewKind, readonly string[]> = {
  video: VIDEO_FORMATS,
  audio: AUDIO_FORMATS,
  image: IMAGE_FORMATS.filter((format) => format !== 'gif'),
  gif: ['gif'],
};

/**
 * The kind of `path`, by the same list the pages take files by (other spellings such as
 * ".jpeg", ".m4v", ".ts", ".opus" or ".tif" included); absent for an unknown extension or none.
 */
export function previewKindOf(path: string): PreviewKind | undefined {
  const extension = catalogFormatOf(fileExtension(path));
  if (!extension) return undefined;
  return (Object.keys(KINDS) as PreviewKind[]).find((kind) => KINDS[kind].includes(extension));
}

/** Whether a thumbnail failure says the file is gone. */
export function isMissingFileError(message: string): boolean {
  const lower = message.toLowerCase();
  return message.includes('文件不存在') || lower.includes('no such file') || lower.includes('not found');
}

/** Whether a thumbnail failure is only the request being called off. */
export function isThumbnailAbort(error: unknown): boolean {
  const { name, message } = (error ?? {}) as { name?: unknown; message?: unknown };
  return name === 'AbortError' || (typeof message === 'string' && message.includes('Event "media_thumbnail" aborted'));
}
