// One compressor entry: its source with the compression potential, an arrow, and the planned
// output with its name, settings, status and the single-entry actions.
import { memo } from 'react';
import { ArrowRight, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import {
  deleteOrCancelEntry,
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
import { fileStem } from '../lib/path';
import {
  estimateOutputSize,
  plannedShrinkPercent,
  scoreAudioCompression,
  scoreVideoCompression,
  scoreWithPlan,
  type ScoreColor,
} from '../planners';
import { MediaThumbnail } from '../preview';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useCompressorStore } from './compressorStore';
import type { TaskItem } from '../tasks/types';
import { EntrySettings } from './settingsDialogs';
import { sourceSummary, targetSummary } from './summary';
import { fixedText, useFixedText } from '../i18n/fixedTexts';

const SCORE_CLASSES: Record<ScoreColor, string> = {
  emerald: 'bg-emerald-500',
  sky: 'bg-sky-500',
  amber: 'bg-amber-500',
  rose: 'bg-rose-500',
};

// Cancel failures are not shown on this page.
const deleteOrCancel = (task: TaskItem) =>
  deleteOrCancelEntry(task, useCompressorStore.getState(), (failure) =>
    console.error('Failed to cancel task:', failure),
  );

function ScoreBadge({ task }: { task: TaskItem }) {
  if (!task.mediaDetails || (task.fileType !== 'video' && task.fileType !== 'audio')) return null;
  const source =
    task.fileType === 'video' ? scoreVideoCompression(task.mediaDetails) : scoreAudioCompression(task.mediaDetails);
  // The estimate is the one the card shows, from the same plan the job runs.
  const planned = estimateOutputSize(task.fileType, task.args, task.mediaDetails)?.bytes;
  const scored = scoreWithPlan(source, plannedShrinkPercent(planned, task.mediaDetails.size));
  return <ScoreText text={scored.text} score={scored.score} className={SCORE_CLASSES[scored.color]} />;
}

function ScoreText({ text, score, className }: { text: string; score: number; className: string }) {
  const fixed = useFixedText();
  return (
    // The thumbnail is narrow: the text wraps onto a second line rather than being cut.
    <span
      data-testid="score"
      data-score={score}
      title={fixed(text)}
      className={`absolute inset-x-0 top-0 z-10 px-1 text-center text-[10px] leading-tight break-words whitespace-normal text-white ${className}`}
    >
      {fixed(text)}
    </span>
  );
}

function commitTitle(task: TaskItem, outputTitle: string) {
  const { updateTaskById } = useCompressorStore.getState();
  if (task.fileType !== 'image' && task.fileType !== 'gif') {
    updateTaskById(task.id, { outputTitle });
    return;
  }
  const folder = useSettingsStore.getState().getOutputDir(task.args.input_path);
  updateTaskById(task.id, {
    outputTitle,
    args: { output_path: `${folder}/${outputTitle}.${String(task.args.format ?? '')}` },
  });
}

function CompressorTaskCardView({ task, probe, onRetry }: { task: TaskItem; probe: ProbeState; onRetry: () => void }) {
  const { t } = useTranslation('task');
  const pushTasksToQueue = useCompressorStore((s) => s.pushTasksToQueue);
  if (probe.status === 'error') {
    return (
      <TaskLoadErrorRow
        error={probe.error || fixedText('获取媒体信息失败')}
        path={String(task.args.input_path ?? '')}
        onRetry={onRetry}
        onDelete={() => void deleteOrCancel(task)}
      />
    );
  }
  if (probe.status === 'loading' || !task.mediaDetails) return <TaskSkeletonRow />;

  const title = task.mediaDetails.title || fileStem(task.args.input_path);
  const busy = isBusy(task);
  const deleteLabel = busy ? t('actions.cancel') : t('actions.delete');
  const compress = () =>
    void pushTasksToQueue([task]).catch((failure: unknown) =>
      toast.error((failure as Error)?.message ?? String(failure)),
    );
  return (
    <div
      data-testid="compressor-row"
      data-path={task.args.input_path}
      data-kind={task.fileType}
      data-status={task.status}
      className="flex items-center gap-3 rounded-xl border p-3"
    >
      <div className="relative w-28 shrink-0 overflow-hidden rounded-md">
        <ScoreBadge task={task} />
        <MediaThumbnail path={task.args.input_path} title={title} thumbnailPath={task.thumbnailPath} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <NameDisplay name={title} className="font-medium" />
        <FactCells cells={sourceSummary(task)} testId="source-facts" wide />
      </div>
      <ArrowRight className="size-4 shrink-0 opacity-50" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <OutputTitleEditor value={task.outputTitle || title} onChange={(next) => commitTitle(task, next)} />
        <FactCells cells={targetSummary(task)} testId="target-facts" wide />
      </div>
      <EntrySettings task={task} />
      <StatusBadge task={task} />
      <button
        type="button"
        data-testid="row-delete"
        title={deleteLabel}
        aria-label={deleteLabel}
        onClick={() => void deleteOrCancel(task)}
      >
        <Trash2 className="size-4 text-destructive" aria-hidden />
      </button>
      <button
        type="button"
        data-testid="row-start"
        disabled={busy}
        onClick={compress}
        className="rounded-md bg-primary px-2 py-1 text-sm text-primary-foreground disabled:opacity-50"
      >
        {task.status === 'error' ? t('actions.retry') : t('actions.compressSingle')}
      </button>
    </div>
  );
}

/** Renders again only when its own entry or probe state changed. */
export const CompressorTaskCard = memo(CompressorTaskCardView, sameRow);
