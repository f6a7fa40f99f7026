// The probing pass: every new entry's media details and thumbnail, fetched in chunks of at most
// CARD_BATCH_SIZE paths per addition (a failed chunk file by file); results that arrive after
// the page was left are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CommandBridge } from '../../bridge/CommandBridge';
import type { MediaTaskCard, NormalizedMediaDetails, ThumbnailOptions } from '../../bridge/types';
import type { TaskItem, TaskPatch } from '../../tasks/types';

export type ProbeStatus = 'loading' | 'idle' | 'error';
export interface ProbeState {
  status: ProbeStatus;
  error?: string;
}

export const CARD_THUMBNAIL: ThumbnailOptions = { width: 160, height: 90, fitMode: 'cover' };
export const DEFAULT_PROBE_ERROR = 'Failed to load media details';
/** Most paths asked for in one card call. */
export const CARD_BATCH_SIZE = 16;

export type BuildUpdate = (entry: TaskItem, details: NormalizedMediaDetails) => TaskPatch;
export type CardBatch = (paths: string[], options: ThumbnailOptions) => Promise<MediaTaskCard[]>;

/** An entry without a record is idle once probed, loading before. */
export function probeStateOf(entry: TaskItem, states: Record<string, ProbeState>): ProbeState {
  // Shared objects, so a row whose entry did not change gets the same props and need not render.
  return states[entry.id] ?? (entry.mediaDetails ? PROBED : PROBING);
}
const PROBED: ProbeState = Object.freeze({ status: 'idle' });
const PROBING: ProbeState = Object.freeze({ status: 'loading' });

/**
 * Rows are memoised on their entry and probe state: a task event changes one entry object, so
 * only that row renders again (the row's retry and delete closures depend on nothing else).
 */
export function sameRow(
  before: { task: TaskItem; probe: ProbeState },
  after: { task: TaskItem; probe: ProbeState },
): boolean {
  return before.task === after.task && before.probe === after.probe;
}

function messageOf(failure: unknown, fallback: string): string {
  const message = (failure as { message?: unknown })?.message;
  return typeof message === 'string' && message ? message : fallback;
}

export function useMediaProbe(
  tasks: TaskItem[],
  updateTaskById: (id: string, patch: TaskPatch) => void,
  buildUpdate: BuildUpdate,
  errorText = DEFAULT_PROBE_ERROR,
  cardBatch: CardBatch = (paths, options) => CommandBridge.getInstance().getMediaTaskCardBatch(paths, options),
) {
  const [metaStateById, setMetaStateById] = useState<Record<string, ProbeState>>({});
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  useEffect(() => {
    const picked = tasks.filter(
      (t) => !t.mediaDetails && t.args.input_path && (metaStateById[t.id]?.status ?? 'idle') === 'idle',
    );
    if (picked.length === 0) return;
    const mark = (entries: TaskItem[], state: (t: TaskItem) => ProbeState) =>
      setMetaStateById((s) => ({ ...s, ...Object.fromEntries(entries.map((t) => [t.id, state(t)])) }));
    mark(picked, () => ({ status: 'loading' }));

    const apply = (entries: TaskItem[], cards: MediaTaskCard[]) => {
      const byPath = new Map(cards.map((c) => [c.details.path, c]));
      // A builder that cannot make the entry's target fails that entry alone, with its text.
      const buildFailures = new Map<string, string>();
      for (const entry of entries) {
        const card = byPath.get(entry.args.input_path);
        if (!card) continue;
        try {
          updateTaskById(entry.id, { ...buildUpdate(entry, card.details), thumbnailPath: card.thumbnailPath });
        } catch (failure) {
          buildFailures.set(entry.id, messageOf(failure, errorText));
        }
      }
      mark(entries, (t) => {
        const failed = buildFailures.get(t.id);
        if (failed !== undefined) return { status: 'error', error: failed };
        return byPath.has(t.args.input_path) ? { status: 'idle' } : { status: 'error', error: errorText };
      });
    };
    // The native batch fails as a whole at its first unreadable file, so a failed chunk is asked
    // again file by file: every readable file still gets its card, the broken one its own reason.
    const probe = async (entries: TaskItem[]): Promise<void> => {
      try {
        const cards = await cardBatch(
          entries.map((t) => t.args.input_path),
          CARD_THUMBNAIL,
        );
        if (shown.current) apply(entries, cards);
      } catch (failure) {
        if (!shown.current) return;
        if (entries.length > 1) {
          await Promise.all(entries.map((entry) => probe([entry])));
          return;
        }
        mark(entries, () => ({ status: 'error', error: messageOf(failure, errorText) }));
      }
    };
    // Small chunks, so the first cards show while later files are still being read.
    for (let at = 0; at < picked.length; at += CARD_BATCH_SIZE) void probe(picked.slice(at, at + CARD_BATCH_SIZE));
  }, [tasks, metaStateById, updateTaskById, buildUpdate, errorText, cardBatch]);

  const retryMeta = useCallback((id: string) => setMetaStateById((s) => ({ ...s, [id]: { status: 'idle' } })), []);
  return { metaStateById, retryMeta };
}

/** The ids of the listed entries, the same array for as long as they are the same ids. */
export function useStableIds(entries: TaskItem[]): string[] {
  const last = useRef<string[]>([]);
  return useMemo(() => {
    const ids = entries.map((e) => e.id);
    const same = ids.length === last.current.length && ids.every((id, n) => id === last.current[n]);
    if (!same) last.current = ids;
    return last.current;
  }, [entries]);
}
