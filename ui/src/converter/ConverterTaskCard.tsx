// One converter entry: its source, its target with the per-entry format selector and status,
// and the delete (or cancel) and convert buttons; the placeholders while it is probed.
import { memo } from 'react';
import { ArrowRight, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import {
  deleteOrCancelEntry as deleteOrCancelShared,
  FactCells,
  isBusy,
  NameDisplay,
  OutputTitleEditor,
  StatusBadge,
  TaskLoadErrorRow,
  TaskSkeletonRow,
  type ProbeState,
  sameRow,
} from '../components/tasklist';
import { MediaThumbnail } from '../preview';
import { useConverterStore } from './converterStore';
import type { TaskItem } from '../tasks/types';
import { entrySelectorPatch, type SelectorChange } from './builder';
import { FormatSelectorDialog, type SelectorChangeCause } from './FormatSelector';
import { ENTRY_RECENTS_KEY } from './recents';
import { sourceSummary, targetSummary } from './summaries';

/** Cancels the task of a queued or processing entry (it becomes idle), else removes the entry. */
export function deleteOrCancelEntry(task: TaskItem): Promise<void> {
  return deleteOrCancelShared(task, useConverterStore.getState(), (failure) =>
    console.error('Failed to cancel task:', failure),
  );
}

/**
 * Applies a selector change to the entry as it is now in the store; a change the user made in
 * the entry's own selector marks its target as set by hand.
 */
export function changeEntrySelector(
  id: string,
  change: SelectorChange,
  cause: SelectorChangeCause = { byUser: false },
): void {
  const store = useConverterStore.getState();
  const position = store.taskIndexById[id];
  const entry = position === undefined ? undefined : store.tasks[position];
  if (!entry) return;
  try {
    const patch = entrySelectorPatch(entry, change);
    store.updateTaskById(id, cause.byUser ? { ...patch, targetSetByHand: true } : patch);
  } catch (failure) {
    // A category whose target cannot be built leaves the entry's target as it was.
    console.error('Failed to build the converter entry:', failure);
    store.updateTaskById(id, { activeCategory: change.activeCategory ?? entry.activeCategory });
  }
}

function TargetSummary({ task }: { task: TaskItem }) {
  const { t } = useTranslation('task');
  if (task.status === 'unsupported') {
    const text =
      task.activeCategory === 'audio'
        ? t('converter.unsupportedAudioTargetNoStream', { defaultValue: '不可转为音频，源文件没有音频流' })
        : t('status.unsupported', { defaultValue: '不可转换' });
    return (
      <span className="text-xs text-destructive" data-testid="target-summary">
        {text}
      </span>
    );
  }
  return <FactCells cells={targetSummary(task.args)} testId="target-summary" />;
}

function ConverterTaskCardView({ task, probe, onRetry }: { task: TaskItem; probe: ProbeState; onRetry: () => void }) {
  const { t } = useTranslation('task');
  const updateTaskById = useConverterStore((s) => s.updateTaskById);
  const pushTasksToQueue = useConverterStore((s) => s.pushTasksToQueue);
  const row = { 'data-testid': 'converter-row', 'data-path': task.args.input_path, 'data-status': task.status };
  if (probe.status === 'error') {
    return (
      <div {...row} className="h-full">
        <TaskLoadErrorRow
          error={probe.error ?? ''}
          path={String(task.args.input_path ?? '')}
          onRetry={onRetry}
          onDelete={() => void deleteOrCancelEntry(task)}
        />
      </div>
    );
  }
  if (probe.status === 'loading' || !task.mediaDetails) {
    return (
      <div {...row} className="h-full">
        <TaskSkeletonRow />
      </div>
    );
  }

  const title = task.mediaDetails.title ?? '';
  const busy = isBusy(task);
  const deleteLabel = busy ? t('actions.cancel') : t('actions.delete');
  const sourceName = task.args.input_path.split(/[/\\]/).pop() ?? '';
  return (
    <div {...row} className="flex items-center gap-3 rounded-xl border p-3">
      <div className="w-24 shrink-0">
        <MediaThumbnail path={task.args.input_path} thumbnailPath={task.thumbnailPath} title={title} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <NameDisplay name={sourceName} className="font-medium" />
        <FactCells cells={sourceSummary(task)} testId="source-summary" />
      </div>
      <ArrowRight className="size-4 shrink-0 opacity-50" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <OutputTitleEditor
          value={task.outputTitle || title}
          onChange={(outputTitle) => updateTaskById(task.id, { outputTitle })}
        />
        <TargetSummary task={task} />
      </div>
      <FormatSelectorDialog
        config={{ activeCategory: task.activeCategory, taskType: task.taskType, args: task.args }}
        details={task.mediaDetails}
        onChange={(change, cause) => changeEntrySelector(task.id, change, cause)}
        recentsKey={ENTRY_RECENTS_KEY}
      />
      <StatusBadge task={task} />
      <button
        type="button"
        data-testid="row-delete"
        title={deleteLabel}
        aria-label={deleteLabel}
        onClick={() => void deleteOrCancelEntry(task)}
      >
        <Trash2 className="size-4 text-destructive" aria-hidden />
      </button>
      <button
        type="button"
        data-testid="row-convert"
        disabled={busy || task.status === 'unsupported'}
        onClick={() =>
          void pushTasksToQueue([task]).catch((failure) => console.error('Failed to convert media:', failure))
        }
        className="rounded-md bg-primary px-2 py-1 text-sm text-primary-foreground disabled:opacity-50"
      >
        {task.status === 'error' ? t('actions.retry') : t('actions.convertSingle')}
      </button>
    </div>
  );
}

/** Renders again only when its own entry or probe state changed. */
export const ConverterTaskCard = memo(ConverterTaskCardView, sameRow);
