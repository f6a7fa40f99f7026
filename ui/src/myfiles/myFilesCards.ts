// The My Files grid's cards, built from the finished entries of the task history.
import type { MyFilesQuery } from '../bridge/CommandBridge';
import type { MyFileItem } from '../bridge/types';
import { fileExtension, fileStem } from '../lib/path';

export const MY_FILES_PAGE_SIZE = 8;
export const SEARCH_DEBOUNCE_MS = 300;
export const MENU_CLOSE_DELAY_MS = 120;

export type SortKey = 'date' | 'name';
export type SortOrder = 'asc' | 'desc';
export type MediaTab = 'all' | 'video' | 'audio' | 'image';
export const MEDIA_TABS: MediaTab[] = ['all', 'video', 'audio', 'image'];

export interface MyFileCard {
  id: string;
  title: string;
  fileType: string;
  path: string;
  outputPath?: string;
  thumbnail: string | null;
  size?: number;
  duration?: number;
  extension?: string;
  displayFormat?: string;
  createdAt: number;
  taskType: string;
}

export function toCard(item: MyFileItem): MyFileCard {
  const named = item.output_path || item.input_path;
  const extension = fileExtension(named);
  const duration = item.output_duration == null ? NaN : Number(item.output_duration);
  return {
    id: item.id,
    title: item.title || fileStem(named),
    fileType: item.media_type,
    path: item.input_path,
    outputPath: item.output_path || undefined,
    thumbnail: item.thumbnail,
    size: item.output_size ?? undefined,
    duration: Number.isFinite(duration) && duration !== 0 ? duration : undefined,
    extension,
    displayFormat: extension,
    createdAt: item.created_at,
    taskType: item.task_type,
  };
}

/** The file a card plays and shows: its output, else its input. */
export const cardFile = (card: MyFileCard) => card.outputPath ?? card.path;

/**
 * The next eight after the `shown` entries already listed: paging follows the rows seen, so an
 * entry removed from the list meanwhile does not push one of the next page out of reach.
 */
export function myFilesQuery(
  shown: number,
  search: string,
  sortKey: SortKey,
  sortOrder: SortOrder,
  tab: MediaTab,
): MyFilesQuery {
  return {
    limit: MY_FILES_PAGE_SIZE,
    offset: Math.max(0, shown),
    keyword: search.trim() || undefined,
    sortBy: sortKey === 'name' ? 'name' : 'date',
    sortOrder,
    mediaType: tab === 'all' ? undefined : tab,
  };
}

/** The format shown in the information dialog, or none for "info.unknown". */
export const formatLabel = (card: MyFileCard) => (card.displayFormat || card.extension)?.toUpperCase();

export type CardViewer = 'video' | 'audio' | 'image' | 'none';

/**
 * Which preview opens a card. Animated pictures are recorded as "gif"; the image viewer shows
 * them (animated, as the web view draws a GIF), so they do not open an empty dialog.
 */
export function cardViewer(card: Pick<MyFileCard, 'fileType' | 'extension'>): CardViewer {
  if (card.fileType === 'video' || card.fileType === 'audio' || card.fileType === 'image') return card.fileType;
  if (card.fileType === 'gif' || card.extension === 'gif' || card.extension === 'apng') return 'image';
  return 'none';
}
