// One entry of the noise reduction list: its source facts, the output name and facts, the
// entry's own settings, delete or cancel, and starting this entry alone.
import { memo } from 'react';
import { Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import type { MediaStreamInfo } from '../bridge/types';
import {
  deleteOrCancelEntry,
  isBusy,
  OutputTitleEditor,
  StatusBadge,
  TaskLoadErrorRow,
  TaskSkeletonRow,
  TaskThumbnail,
  type ProbeState,
  sameRow,
} from '../components/tasklist';
import { useFixedText } from '../i18n/fixedTexts';
import { useDenoiseStore } from './denoiseStore';
import type { TaskItem } from '../tasks/types';
import { DenoiseSettingsDialog, filterOf, stagesOn } from './DenoiseSettingsDialog';

function bitRateText(bitRate?: number | null): string {
  return bitRate ? `${Math.round(bitRate / 1000)}kbps` : 'auto';
}

/** The four source facts of a row, "-" for each one missing. */
export function sourceFacts(task: TaskItem): string[] {
  const details = task.mediaDetails;
  const streams: MediaStreamInfo[] = details?.streams ?? [];
  const video = streams.find((s) => s.codec_type === 'video');
  const audio = streams.find((s) => s.codec_type === 'audio');
  const extension = details?.extension ?? '';
  const facts =
    task.fileType === 'video'
      ? [
          extension,
          video?.codec_name ?? '',
          `${video?.width || '-'}x${video?.height || '-'}`,
          bitRateText(audio?.bit_rate),
        ]
      : [
          extension,
          audio?.codec_name ?? '',
          bitRateText(audio?.bit_rate),
          audio?.sample_rate ? `${audio.sample_rate}Hz` : '-',
        ];
  return facts.map((f) => f || '-');
}

const deleteOrCancel = (task: TaskItem) =>
  deleteOrCancelEntry(task, useDenoiseStore.getState(), (failure) => toast.error((failure as Error).message));

function DenoiseTaskRowView({ task, probe, onRetry }: { task: TaskItem; probe: ProbeState; onRetry: () => void }) {
  const { t } = useTranslation('task');
  const updateTaskById = useDenoiseStore((s) => s.updateTaskById);
  const pushTasksToQueue = useDenoiseStore((s) => s.pushTasksToQueue);
  const fixed = useFixedText();
  if (probe.status === 'error') {
    return (
      <TaskLoadErrorRow
        error={probe.error || fixed('获取媒体信息失败')}
        path={String(task.args.input_path ?? '')}
        onRetry={onRetry}
        onDelete={() => void deleteOrCancel(task)}
      />
    );
  }
  if (probe.status === 'loading' || !task.mediaDetails) return <TaskSkeletonRow />;

  const title = task.mediaDetails.title ?? '';
  const filter = filterOf(task.args);
  const busy = isBusy(task);
  const outputFacts = [
    typeof task.args.engine === 'string' && task.args.engine ? task.args.engine : 'ffmpeg',
    typeof task.args.format === 'string' && task.args.format ? task.args.format : 'auto',
    `${stagesOn(filter)}/4`,
    fixed(task.fileType === 'video' ? '保留视频' : '仅音频'),
  ];
  const deleteLabel = busy ? t('actions.cancel', { defaultValue: '取消' }) : t('actions.delete');
  return (
    <div
      data-testid="denoise-row"
      data-path={task.args.input_path}
      data-status={task.status}
      className="flex items-center gap-3 rounded-xl border p-3"
    >
      <TaskThumbnail path={task.thumbnailPath} source={task.args.input_path} title={title} kind={task.fileType} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate font-medium" data-testid="media-title">
          {title}
        </span>
        <span className="grid w-fit grid-cols-2 gap-x-6 text-xs opacity-70" data-testid="source-facts">
          {sourceFacts(task).map((fact, i) => (
            <span key={i}>{fact}</span>
          ))}
        </span>
      </div>
      <StatusBadge task={task} />
      <div className="flex flex-col gap-1">
        <OutputTitleEditor
          value={task.outputTitle || title}
          onChange={(outputTitle) => updateTaskById(task.id, { outputTitle })}
        />
        <span className="flex gap-2 text-xs opacity-70" data-testid="output-facts">
          {outputFacts.map((fact, i) => (
            <span key={i}>{fact}</span>
          ))}
        </span>
      </div>
      <button
        type="button"
        data-testid="row-delete"
        title={deleteLabel}
        aria-label={deleteLabel}
        onClick={() => void deleteOrCancel(task)}
      >
        <Trash2 className="size-4 text-destructive" aria-hidden />
      </button>
      <DenoiseSettingsDialog
        testId="row-settings"
        filter={filter}
        onChange={(next) => updateTaskById(task.id, { args: { filter: next } })}
      />
      <button
        type="button"
        data-testid="row-start"
        disabled={busy}
        onClick={() =>
          void pushTasksToQueue([task]).catch((failure) => console.error('Failed to denoise media:', failure))
        }
        className="rounded-md bg-primary px-2 py-1 text-sm text-primary-foreground disabled:opacity-50"
      >
        {task.status === 'error' ? t('actions.retry') : fixed('开始降噪')}
      </button>
    </div>
  );
}

/** Renders again only when its own entry or probe state changed. */
export const DenoiseTaskRow = memo(DenoiseTaskRowView, sameRow);
