// What an entry's delete button does: a queued or processing entry has its task cancelled
// and returns to "idle"; any other entry leaves the list.
import { mediaTaskQueue } from '../../tasks/mediaTaskQueue';
import type { TaskItem, TaskPatch } from '../../tasks/types';

export const isBusy = (task: Pick<TaskItem, 'status'>): boolean =>
  task.status === 'queued' || task.status === 'processing';

export interface EntryListActions {
  removeTask: (id: string) => void;
  updateTaskById: (id: string, patch: TaskPatch) => void;
}

export async function deleteOrCancelEntry(
  task: TaskItem,
  store: EntryListActions,
  onCancelFailure: (failure: unknown) => void,
): Promise<void> {
  if (!isBusy(task)) {
    store.removeTask(task.id);
    return;
  }
  try {
    await mediaTaskQueue.cancelTaskById(task.id);
    store.updateTaskById(task.id, { status: 'idle', progress: 0, errorMessage: undefined });
  } catch (failure) {
    onCancelFailure(failure);
  }
}
