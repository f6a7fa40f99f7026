// The probing pass: every new entry's media details and thumbnail, fetched in one batch per
// addition; results that arrive after the page was left are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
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

export type BuildUpdate = (entry: TaskItem, details: NormalizedMediaDetails) => TaskPatch;
export type CardBatch = (paths: string[], options: ThumbnailOptions) => Promise<MediaTaskCard[]>;

/** An entry without a record is idle once probed, loading before. */
export function probeStateOf(entry: TaskItem, states: Record<string, ProbeState>): ProbeState {
  return states[entry.id] ?? { status: entry.mediaDetails ? 'idle' : 'loading' };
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
    const picked = tasks.filter((t) => !t.mediaDetails && t.args.input_path && (metaStateById[t.id]?.status ?? 'idle') === 'idle');
    if (picked.length === 0) return;
    const mark = (state: (t: TaskItem) => ProbeState) =>
      setMetaStateById((s) => ({ ...s, ...Object.fromEntries(picked.map((t) => [t.id, state(t)])) }));
    mark(() => ({ status: 'loading' }));
    cardBatch(picked.map((t) => t.args.input_path), CARD_THUMBNAIL)
      .then((cards) => {
        if (!shown.current) return;
        const byPath = new Map(cards.map((c) => [c.details.path, c]));
        // A builder that cannot make the entry's target fails that entry alone, with its text.
        const buildFailures = new Map<string, string>();
        for (const entry of picked) {
          const card = byPath.get(entry.args.input_path);
          if (!card) continue;
          try {
            updateTaskById(entry.id, { ...buildUpdate(entry, card.details), thumbnailPath: card.thumbnailPath });
          } catch (failure) {
            buildFailures.set(entry.id, messageOf(failure, errorText));
          }
        }
        mark((t) => {
          const failed = buildFailures.get(t.id);
          if (failed !== undefined) return { status: 'error', error: failed };
          return byPath.has(t.args.input_path) ? { status: 'idle' } : { status: 'error', error: errorText };
        });
      })
      .catch((failure: unknown) => {
        if (shown.current) mark(() => ({ status: 'error', error: messageOf(failure, errorText) }));
      });
  }, [tasks, metaStateById, updateTaskById, buildUpdate, errorText, cardBatch]);

  const retryMeta = useCallback((id: string) => setMetaStateById((s) => ({ ...s, [id]: { status: 'idle' } })), []);
  return { metaStateById, retryMeta };
}
