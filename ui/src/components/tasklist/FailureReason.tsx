// Why a task failed, in the interface's language, with the native text as the detail line (it
// names the file and the system's own reason, and is what the logs and records keep).
import { useTranslation } from 'react-i18next';
import { failureKey } from '../../tasks/failureReason';

export function FailureReason({ message, className = '' }: { message: string; className?: string }) {
  const { t } = useTranslation('common');
  return (
    <span data-testid="failure-reason" className={`flex min-w-0 flex-col text-xs text-red-700 dark:text-red-400 ${className}`}>
      <span data-testid="failure-sentence">{t(`failure.${failureKey(message)}`)}</span>
      <span data-testid="failure-detail" className="truncate opacity-70" title={message}>
        {message}
      </span>
    </span>
  );
}
