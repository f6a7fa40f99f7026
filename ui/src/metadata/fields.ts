// What the metadata editor derives from a loaded file: its media type, the tag keys offered
// for editing first, the record sent to the native rewrite, and the texts of its facts.
import { AUDIO_FORMATS, VIDEO_FORMATS, withAliases } from '../catalog';
import type { NormalizedMediaDetails, WriteMetadataArgs } from '../bridge/types';
import { wordedRefusal } from '../bridge/bridgeError';

export type MetadataMediaType = 'audio' | 'video' | 'other';

export type TagMap = Record<string, string>;

export interface MetadataFileInfo {
  path: string;
  format: string;
  size: number;
}

/** The common tags per media type, in the order they are shown. */
export const metadataCommonFields: Record<MetadataMediaType, readonly string[]> = {
  audio: ['title', 'artist', 'album', 'album_artist', 'genre', 'track', 'date', 'comment', 'copyright'],
  video: ['title', 'artist', 'album', 'genre', 'date', 'comment', 'encoder', 'language'],
  other: ['title', 'artist', 'album', 'comment', 'date'],
};

/**
 * Audio and video files only (the rewrite copies streams; images have no such tags), with the
 * other spellings the intake takes (".oga", ".aif", ".m4v", ".ts", ...), so the file dialog
 * offers what dropping accepts.
 */
export const metadataExtensions: string[] = withAliases([...AUDIO_FORMATS, ...VIDEO_FORMATS]);

/** A file with a video stream is a video, else one with an audio stream is audio. */
export function mediaTypeOf(details: NormalizedMediaDetails | null | undefined): MetadataMediaType {
  const streams = details?.streams ?? [];
  if (streams.some((s) => s.codec_type === 'video')) return 'video';
  if (streams.some((s) => s.codec_type === 'audio')) return 'audio';
  return 'other';
}

/** The editable state of a freshly loaded file; the details' maps are copied, never shared. */
export function loadedFileState(details: NormalizedMediaDetails) {
  return {
    details,
    fileInfo: { path: details.path, format: details.format, size: details.size || 0 } satisfies MetadataFileInfo,
    metadata: { ...(details.tags ?? {}) } as TagMap,
    streamTags: (details.stream_tags ?? []).map((tags) => ({ ...tags })) as TagMap[],
  };
}

/** The whole current tag map goes out, emptied values included, so every edit is written. */
export const writeMetadataArgs = (inputPath: string, outputPath: string, metadata: TagMap): WriteMetadataArgs => ({
  input_path: inputPath,
  output_path: outputPath,
  metadata: { ...metadata },
});

const MULTILINE_TAGS = new Set(['comment', 'lyrics', 'description']);

/**
 * Tags whose values run over several lines: comment, lyrics and description, in any case and
 * with a language suffix ("lyrics-eng", as FFmpeg names ID3's lyrics). A one-line input would
 * drop their line breaks, and the whole map is written back.
 */
export const isMultilineTag = (key: string) => MULTILINE_TAGS.has(key.toLowerCase().split('-')[0]);

/** "album_artist" reads "album artist" where a key stands in for a label. */
export const keyAsWords = (key: string) => key.replace(/_/g, ' ');

/** Size in megabytes with two decimals (5,242,880 bytes → "5.00 MB"). */
export const megabytesText = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(2)} MB`;

/**
 * An error as the user reads it: its name and message (a refusal carries the native text);
 * a refusal the page words itself (a dialog still open) as its sentence.
 */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return wordedRefusal(failure.message) ?? `${failure.name}: ${failure.message}`;
  return String(failure);
}
