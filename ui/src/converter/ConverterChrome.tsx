// The converter's toolbar clear button and its footer: the page-wide target format, the
// output folder and "Convert All".
import { useTranslation } from 'react-i18next';
import { ClearTasksButton, TaskPageFooter } from '../components/tasklist';
import { useConverterStore } from './converterStore';
import { mediaTaskQueue } from '../tasks/mediaTaskQueue';
import { FormatSelectorPopover, type SelectorChangeCause } from './FormatSelector';
import { FOOTER_RECENTS_KEY } from './recents';
import { categoryOfTaskType, formatChoice, isAnimatedFormat, probedKind, type SelectorChange } from './builder';
import { changeEntrySelector } from './ConverterTaskCard';
import { PAGE_TASK_TYPES, type TaskItem, type TaskStatus } from '../tasks/types';
import type { FormatCategoryId, FormatEntry } from '../catalog';

/** Entries the footer's format leaves as they are: their task is on its way or done. */
const KEPT: TaskStatus[] = ['queued', 'processing', 'finished'];

/** What a listed entry holds: what its probe found, else what its extension says. */
function entryKind(entry: TaskItem): 'video' | 'audio' | 'image' | undefined {
  if (entry.mediaDetails) return probedKind(entry.mediaDetails);
  return entry.fileType === 'gif' ? 'image' : entry.fileType;
}

/**
 * Whether the footer's target fits a listed entry of this kind: a video target takes videos,
 * an audio target sounds and videos (their sound track), an animation (GIF, APNG) videos and
 * pictures, a still picture pictures only. A photo never becomes a one-frame video, nor a
 * song its cover picture.
 */
export function footerTargetFits(
  format: string,
  category: FormatCategoryId,
  kind: 'video' | 'audio' | 'image' | undefined,
): boolean {
  if (!kind) return false;
  if (category === 'video') return kind === 'video';
  if (category === 'audio') return kind === 'audio' || kind === 'video';
  return isAnimatedFormat(format) ? kind === 'video' || kind === 'image' : kind === 'image';
}

/**
 * The footer's target format, chosen by the user, becomes the target of every listed entry
 * it fits by kind whose target was not set by hand (each keeps its own tracks and sizes, as
 * its own selector would); the other entries keep their own target. The choice is also the
 * page-wide configuration, but a file added later still starts from its own format (intake
 * picks the target by the file's kind), and the popover's automatic choice when it opens
 * changes no listed entry.
 */
export function applyFooterChange(change: SelectorChange, cause: SelectorChangeCause): void {
  const store = useConverterStore.getState();
  store.updateGlobalConfig(change);
  const format = change.args?.format;
  if (!cause.byUser || typeof format !== 'string' || !format) return;
  const category = categoryOfTaskType(change.taskType);
  for (const entry of store.tasks) {
    if (entry.targetSetByHand || KEPT.includes(entry.status)) continue;
    if (!footerTargetFits(format, category, entryKind(entry))) continue;
    const choice = formatChoice(
      { id: format as FormatEntry['id'], category },
      { activeCategory: entry.activeCategory, taskType: entry.taskType, args: entry.args },
    );
    changeEntrySelector(entry.id, { activeCategory: category, ...choice });
  }
}

/** Empties the list at once when none of its conversions runs or waits; otherwise asks, then stops them. */
export function ConverterClearButton() {
  const clearTasks = useConverterStore((s) => s.clearTasks);
  return (
    <ClearTasksButton
      placement="below"
      hasRunningTasks={() => mediaTaskQueue.hasRunningTasksOfTypes(PAGE_TASK_TYPES.converter)}
      clearQueue={() => mediaTaskQueue.clearQueueOfTypes(true, PAGE_TASK_TYPES.converter)}
      clearList={clearTasks}
    />
  );
}

export function ConverterFooter() {
  const { t } = useTranslation('task');
  const globalConfig = useConverterStore((s) => s.globalConfig);
  const pushTasksToQueue = useConverterStore((s) => s.pushTasksToQueue);
  return (
    <TaskPageFooter
      stacked
      settingsLabel={t('footer.target_format')}
      settings={
        <FormatSelectorPopover config={globalConfig} onChange={applyFooterChange} recentsKey={FOOTER_RECENTS_KEY} />
      }
      outputLabel={t('footer.save_to')}
      submitAll={{
        label: t('footer.convert_all'),
        testId: 'convert-all',
        // Queued, processing, finished and unsupported entries are left out by the store.
        run: () => pushTasksToQueue(),
        failureToast: t('footer.convert_all_failed_video'),
        failureLog: 'Failed to convert media:',
      }}
    />
  );
}
