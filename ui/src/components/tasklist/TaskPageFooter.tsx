// The footer of a task page: the page-wide settings at the left, the output folder in the
// middle, and at the right the clear button (where the page has it here) and the button that
// submits every entry. A refused submission is announced and logged; the entries stay as
// they were.
import { Play } from 'lucide-react';
import type { ReactNode } from 'react';
import { toast } from 'sonner';
import { ClearTasksButton, type ClearTasksButtonProps } from './ClearTasksButton';
import { OutputFolderPicker } from './OutputFolderPicker';

export interface SubmitAllAction {
  label: string;
  testId: string;
  run: () => Promise<unknown>;
  /** The notice shown when the queue refuses the entries. */
  failureToast: string;
  /** The console line that precedes the failure. */
  failureLog: string;
  withIcon?: boolean;
}

export interface TaskPageFooterProps {
  /** The label of the page-wide settings; without one the control names itself. */
  settingsLabel?: ReactNode;
  settings: ReactNode;
  outputLabel: ReactNode;
  clear?: Omit<ClearTasksButtonProps, 'placement'>;
  submitAll: SubmitAllAction;
  /** Labels over their controls rather than beside them. */
  stacked?: boolean;
}

export async function submitAllEntries({ run, failureToast, failureLog }: SubmitAllAction): Promise<void> {
  try {
    await run();
  } catch (failure) {
    toast.error(failureToast);
    console.error(failureLog, failure);
  }
}

export function TaskPageFooter({
  settingsLabel,
  settings,
  outputLabel,
  clear,
  submitAll,
  stacked = false,
}: TaskPageFooterProps) {
  const group = stacked ? 'flex flex-col gap-1 text-sm' : 'flex items-center gap-2 text-sm';
  const submitLook = submitAll.withIcon
    ? 'inline-flex items-center gap-1 rounded-md bg-primary px-3 py-2 text-sm text-primary-foreground'
    : 'rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground';
  const submit = (
    <button
      type="button"
      data-testid={submitAll.testId}
      onClick={() => void submitAllEntries(submitAll)}
      className={submitLook}
    >
      {submitAll.withIcon ? <Play className="size-4" aria-hidden /> : null}
      {submitAll.label}
    </button>
  );
  return (
    <footer className={`flex justify-between border-t px-4 py-3 ${stacked ? 'items-end gap-4' : 'items-center gap-3'}`}>
      {settingsLabel === undefined ? (
        settings
      ) : (
        <div className={group}>
          {settingsLabel}
          {settings}
        </div>
      )}
      <div className={group}>
        {outputLabel}
        <OutputFolderPicker />
      </div>
      {clear ? (
        <div className="flex items-center gap-2">
          <ClearTasksButton {...clear} />
          {submit}
        </div>
      ) : (
        submit
      )}
    </footer>
  );
}
