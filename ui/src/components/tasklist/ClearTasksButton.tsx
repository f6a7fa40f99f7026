// The footer's clear button: empties the list at once while nothing runs, else asks first
// and, once confirmed, stops the running tasks too.
import { Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Popover } from '../overlays';

export interface ClearTasksButtonProps {
  hasRunningTasks: () => Promise<boolean>;
  /** Removes the page's tasks from the queue, stopping those that run. */
  clearQueue: () => Promise<void>;
  clearList: () => void;
  /** Where the confirmation opens: above a footer button (the default) or below a toolbar one. */
  placement?: 'above' | 'below';
}

export function ClearTasksButton({
  hasRunningTasks,
  clearQueue,
  clearList,
  placement = 'above',
}: ClearTasksButtonProps) {
  const { t } = useTranslation('task');
  const [confirming, setConfirming] = useState(false);

  const clear = async () => {
    let running: boolean;
    try {
      running = await hasRunningTasks();
    } catch (failure) {
      console.error('Failed to check running tasks:', failure);
      return;
    }
    if (running) {
      setConfirming(true);
      return;
    }
    clearList();
    void clearQueue().catch(() => undefined);
  };

  const confirm = async () => {
    await clearQueue().catch(() => undefined);
    clearList();
    setConfirming(false);
  };

  return (
    <Popover
      open={confirming}
      onOpenChange={setConfirming}
      role="alertdialog"
      label={t('footer.confirm_delete_title')}
      side={placement === 'above' ? 'top' : 'bottom'}
      testId="clear-confirm"
      className="z-30 w-72 rounded-lg border bg-card p-3 shadow"
      anchor={
        <button
          type="button"
          data-testid="clear-tasks"
          aria-label={t('footer.confirm_delete_title')}
          onClick={() => void clear()}
          className="rounded-md border p-2 text-destructive"
        >
          <Trash2 className="size-4" aria-hidden />
        </button>
      }
    >
      <p className="font-semibold">{t('footer.confirm_delete_title')}</p>
      <p className="mb-3 text-sm opacity-80">{t('footer.confirm_delete_desc')}</p>
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded-md border px-2 py-1 text-sm" onClick={() => setConfirming(false)}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          data-testid="clear-confirm-ok"
          className="rounded-md bg-destructive px-2 py-1 text-sm text-white"
          onClick={() => void confirm()}
        >
          {t('footer.confirm_delete')}
        </button>
      </div>
    </Popover>
  );
}
