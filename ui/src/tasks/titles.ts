// Default output names and the output paths the queue adapters build.
import { useSettingsStore } from '../stores/useSettingsStore';
import type { TaskItem } from './types';

/** What a title is made from: the same for an entry of any page, whatever its task types. */
type TitledArgs = { title?: unknown; input_path?: unknown };
type TitledEntry<A extends TitledArgs> = Pick<TaskItem, 'id' | 'outputTitle'> & { args: A };

const LAST_EXTENSION = /\.[^/.]+$/;

function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** The `title` argument, else the input's name without its last extension, else "untitled-" + id. */
export function resolveTaskTitle<A extends TitledArgs>(entry: Pick<TitledEntry<A>, 'id' | 'args'>): string {
  const title = typeof entry.args.title === 'string' ? entry.args.title.trim() : '';
  if (title) return title;
  const inputPath = typeof entry.args.input_path === 'string' ? entry.args.input_path : '';
  const stem = lastSegment(inputPath).replace(LAST_EXTENSION, '');
  return stem || `untitled-${entry.id.slice(0, 8)}`;
}

/** The name an output is written under: the edited one, else the default. */
export function outputTitleOf<A extends TitledArgs>(entry: TitledEntry<A>): string {
  return entry.outputTitle ? entry.outputTitle : resolveTaskTitle(entry);
}

/** Folder, "/", title, ".", extension: "/" on every platform, the native side accepts it. */
export function outputPathFor(inputPath: string, title: string, extension: string): string {
  const folder = useSettingsStore.getState().getOutputDir(inputPath);
  return `${folder}/${title}.${extension}`;
}

/** The two speed switches every request carries. */
export function speedFlags(): { use_hardware_acceleration: boolean; use_ultra_fast_speed: boolean } {
  const { useHardwareAcceleration, useUltraFastSpeed } = useSettingsStore.getState();
  return { use_hardware_acceleration: useHardwareAcceleration, use_ultra_fast_speed: useUltraFastSpeed };
}
