// The output formats the pages offer. Identifiers are lower-case file extensions and travel
// unchanged to the native jobs as `format`, so the texts are part of the job contract.
import { FileAudio, FileImage, FileVideo, type LucideIcon } from 'lucide-react';

export type FormatId =
  | 'mp3'
  | 'm4a'
  | 'wav'
  | 'm4r'
  | 'aiff'
  | 'flac'
  | 'ogg'
  | 'opus'
  | 'aac'
  | 'ac3'
  | 'eac3'
  | 'amr'
  | 'mp2'
  | 'm4b'
  | 'ape'
  | 'caf'
  | 'wma'
  | 'mp4'
  | 'm4v'
  | 'mov'
  | 'mkv'
  | 'avi'
  | 'wmv'
  | 'asf'
  | 'webm'
  | 'flv'
  | 'ts'
  | 'm2ts'
  | '3gp'
  | 'mpg'
  | 'vob'
  | 'ogv'
  | 'jpg'
  | 'png'
  | 'webp'
  | 'avif'
  | 'gif'
  | 'heic'
  | 'tiff'
  | 'bmp'
  | 'ico'
  | 'apng';

export type FormatCategoryId = 'audio' | 'video' | 'image';

/** The kinds of file a task entry can hold; "gif" stays apart until it has been probed. */
export type TaskFileType = 'video' | 'audio' | 'image' | 'gif';

export interface FormatEntry {
  id: FormatId;
  label: string;
  category: FormatCategoryId;
}

export interface FormatCategory {
  id: FormatCategoryId;
  label: string;
  icon: LucideIcon;
}

export const FORMAT_CATEGORIES: readonly FormatCategory[] = [
  { id: 'audio', label: 'Audio', icon: FileAudio },
  { id: 'video', label: 'Video', icon: FileVideo },
  { id: 'image', label: 'Image', icon: FileImage },
];

const entries = (category: FormatCategoryId, rows: [FormatId, string][]): FormatEntry[] =>
  rows.map(([id, label]) => ({ id, label, category }));

/** Every format a user can choose or add, grouped audio, video, image. */
export const FORMAT_CATALOG: readonly FormatEntry[] = [
  ...entries('audio', [
    ['mp3', 'MP3'],
    ['m4a', 'M4A'],
    ['wav', 'WAV'],
    ['flac', 'FLAC'],
    ['ogg', 'OGG'],
    ['aac', 'AAC'],
    ['ac3', 'AC3'],
    ['mp2', 'MP2'],
    ['m4b', 'M4B'],
    ['ape', 'APE'],
    ['caf', 'CAF'],
    ['aiff', 'AIFF'],
    ['m4r', 'M4R'],
  ]),
  ...entries('video', [
    ['mp4', 'MP4'],
    ['mov', 'MOV'],
    ['mkv', 'MKV'],
    ['avi', 'AVI'],
    ['wmv', 'WMV'],
    ['webm', 'WebM'],
    ['flv', 'FLV'],
    ['3gp', '3GP'],
    ['mpg', 'MPG'],
    ['vob', 'VOB'],
    ['ogv', 'OGV'],
  ]),
  ...entries('image', [
    ['jpg', 'JPEG'],
    ['png', 'PNG'],
    ['webp', 'WEBP'],
    ['gif', 'GIF'],
    ['apng', 'APNG'],
    ['tiff', 'TIFF'],
    ['bmp', 'BMP'],
    ['ico', 'ICO'],
  ]),
];

/**
 * Formats taken in but never written: FFmpeg reads Monkey's Audio and has no encoder for it,
 * so no page offers it as a target.
 */
export const INPUT_ONLY_FORMATS: readonly FormatId[] = ['ape'];

/** The catalogue entries a page offers as targets, in catalogue order. */
export const TARGET_CATALOG: readonly FormatEntry[] = FORMAT_CATALOG.filter(
  (entry) => !INPUT_ONLY_FORMATS.includes(entry.id),
);

/** The targets of one category. */
export const targetFormatsOfCategory = (category: FormatCategoryId): readonly FormatId[] =>
  TARGET_CATALOG.filter((entry) => entry.category === category).map((entry) => entry.id);

const idsOf = (category: FormatCategoryId): FormatId[] =>
  FORMAT_CATALOG.filter((entry) => entry.category === category).map((entry) => entry.id);

export const AUDIO_FORMATS: readonly FormatId[] = idsOf('audio');
export const VIDEO_FORMATS: readonly FormatId[] = idsOf('video');
export const IMAGE_FORMATS: readonly FormatId[] = idsOf('image');
/** All catalogue identifiers in the order audio, video, image (what the intake accepts). */
export const ALL_FORMATS: readonly FormatId[] = [...AUDIO_FORMATS, ...VIDEO_FORMATS, ...IMAGE_FORMATS];

export const formatsOfCategory = (category: FormatCategoryId): readonly FormatId[] =>
  ({ audio: AUDIO_FORMATS, video: VIDEO_FORMATS, image: IMAGE_FORMATS })[category];

const isIn =
  (list: readonly string[]) =>
  (format?: string | null): format is FormatId =>
    typeof format === 'string' && list.includes(format);

export const isAudioFormat = isIn(AUDIO_FORMATS);
export const isVideoFormat = isIn(VIDEO_FORMATS);
export const isImageFormat = isIn(IMAGE_FORMATS);

/**
 * Other spellings of catalogue formats that files commonly carry. A file with one of them is
 * taken as the catalogue format it names (its target format starts as that identifier).
 */
export const FORMAT_ALIASES: Readonly<Record<string, FormatId>> = {
  jpeg: 'jpg',
  jpe: 'jpg',
  tif: 'tiff',
  m4v: 'mp4',
  ts: 'mpg',
  mpeg: 'mpg',
  mpv: 'mpg',
  mts: 'mpg',
  m2ts: 'mpg',
  asf: 'wmv',
  opus: 'ogg',
  oga: 'ogg',
  aif: 'aiff',
  aifc: 'aiff',
};

/** The catalogue identifier of a file extension (any case), its alias resolved; none outside. */
export function catalogFormatOf(extension?: string | null): FormatId | undefined {
  if (!extension) return undefined;
  const lower = extension.toLowerCase();
  if ((ALL_FORMATS as readonly string[]).includes(lower)) return lower as FormatId;
  return Object.hasOwn(FORMAT_ALIASES, lower) ? FORMAT_ALIASES[lower] : undefined;
}

/** An extension list with the aliases of its members added (for dialog filters and folders). */
export function withAliases(extensions: readonly string[]): string[] {
  const lower = extensions.map((e) => e.toLowerCase());
  const aliases = Object.entries(FORMAT_ALIASES)
    .filter(([alias, target]) => lower.includes(target) && !lower.includes(alias))
    .map(([alias]) => alias);
  return [...lower, ...aliases];
}
