// The watermark batch as rows, as on the other tool pages: each file with its status and
// progress, the reason when it failed, and once finished the output it wrote, shown in the
// file manager.
import { FolderOpen } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { revealInFolder } from '../components/revealInFolder';
import { NameDisplay, StatusBadge } from '../components/tasklist';
import { lastSegment } from '../lib/path';
import { useWatermarkStore } from './watermarkStore';
import type { TaskItem } from '../tasks/types';

function outputOf(entry: TaskItem): string | undefined {
  const path = entry.args.output_path;
  return typeof path === 'string' && path ? path : undefined;
}

function WatermarkRow({ entry }: { entry: TaskItem }) {
  const { t } = useTranslation('watermark');
  const output = entry.status === 'finished' ? outputOf(entry) : undefined;
  const show = async (path: string) => {
    try {
      await revealInFolder(path);
    } catch (failure) {
      console.error('Failed to open folder:', failure);
      toast.error(t('rows.openFailed'));
    }
  };
  return (
    <li
      data-testid="watermark-row"
      data-path={entry.args.input_path}
      data-status={entry.status}
      className="flex items-center gap-3 rounded-md border px-3 py-1.5 text-sm"
    >
      <div className="flex min-w-0 flex-1 flex-col">
        <NameDisplay name={lastSegment(entry.args.input_path)} start={18} end={10} className="font-medium" />
        {output ? (
          <span data-testid="row-output" className="truncate text-xs opacity-70" title={output}>
            {`→ ${lastSegment(output)}`}
          </span>
        ) : null}
      </div>
      <StatusBadge task={entry} />
      {output ? (
        <button
          type="button"
          data-testid="row-open"
          onClick={() => void show(output)}
          className="inline-flex items-center gap-1 rounded-md border px-2 py-1 text-xs"
        >
          <FolderOpen className="size-3.5" aria-hidden />
          {t('rows.showOutput')}
        </button>
      ) : null}
    </li>
  );
}

export function WatermarkRows() {
  const entries = useWatermarkStore((s) => s.queueTasks);
  return (
    <ul data-testid="watermark-rows" className="flex max-h-48 flex-col gap-1 overflow-y-auto px-4 py-2">
      {entries.map((entry) => (
        <WatermarkRow key={entry.id} entry={entry} />
      ))}
    </ul>
  );
}
