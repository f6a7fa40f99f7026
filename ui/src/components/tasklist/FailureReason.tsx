// Why a task failed, in the interface's language, with the native text as the detail line (it
// names the file and the system's own reason, and is what the logs and records keep).
import { useTranslation } from 'react-i18next';
import { failureKey } from '../../tasks/failureReason';

/** `compact`: the detail line is read out but not shown (a narrow table cell). */
export function FailureReason({
  message,
  className = '',
  compact = false,
}: {
  message: string;
  className?: string;
  compact?: boolean;
}) {
  const { t } = useTranslation('common');
  const sentence = t(`failure.${failureKey(message)}`);
  return (
    <span
      data-testid="failure-reason"
      className={`flex min-w-0 flex-col text-xs text-red-700 dark:text-red-400 ${className}`}
    >
      <span data-testid="failure-sentence" className="line-clamp-2" title={sentence}>
        {sentence}
      </span>
      <span data-testid="failure-detail" className={compact ? 'sr-only' : 'truncate opacity-70'} title={message}>
        {message}
      </span>
    </span>
  );
}
