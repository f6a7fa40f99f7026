// An entry's status as a coloured badge, its progress while processing, and, when it failed,
// the reason beneath it in the interface's language.
import { TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { TaskItem, TaskStatus } from '../../tasks/types';
import { FailureReason } from './FailureReason';

const BADGES: Record<TaskStatus, { key: string; fallback: string; colour: string }> = {
  queued: { key: 'status.queued', fallback: '已入队', colour: 'bg-amber-100 text-amber-800' },
  idle: { key: 'status.idle', fallback: '等待中', colour: 'bg-gray-100 text-gray-700' },
  processing: { key: 'status.processing', fallback: '处理中', colour: 'bg-blue-100 text-blue-800' },
  finished: { key: 'status.finished', fallback: '已完成', colour: 'bg-green-100 text-green-800' },
  error: { key: 'status.error', fallback: '错误', colour: 'bg-red-100 text-red-800' },
  cancelled: { key: 'status.cancelled', fallback: '已取消', colour: 'bg-gray-100 text-gray-700' },
  unsupported: { key: 'status.unsupported', fallback: '不可转换', colour: 'bg-orange-100 text-orange-800' },
};

export function StatusBadge({ task }: { task: Pick<TaskItem, 'status' | 'progress' | 'errorMessage'> }) {
  const { t } = useTranslation('task');
  const status = Object.hasOwn(BADGES, task.status) ? task.status : 'idle';
  const badge = BADGES[status];
  const showProgress = status === 'processing' && typeof task.progress === 'number';
  const failed = status === 'error' && !!task.errorMessage;
  const badge_ = (
    <span
      data-testid="status-badge"
      data-status={status}
      className={`inline-flex flex-col items-center rounded-md px-2 py-0.5 text-xs ${badge.colour}`}
    >
      <span className="inline-flex items-center gap-1">
        {t(badge.key, { defaultValue: badge.fallback })}
        {failed ? <TriangleAlert className="size-3" aria-hidden data-testid="status-error" /> : null}
      </span>
      {showProgress ? <span data-testid="status-progress">{`${Math.round(task.progress)}%`}</span> : null}
    </span>
  );
  if (!failed) return badge_;
  return (
    <span className="flex w-40 min-w-0 flex-col items-start gap-1">
      {badge_}
      <FailureReason message={task.errorMessage!} className="w-full" />
    </span>
  );
}
