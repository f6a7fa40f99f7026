// "Save to": the output folder every later submission of every page writes into.
import { Folder } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../../bridge/CommandBridge';
import { withoutUnnamed } from '../../intake/refusals';
import { useSettingsStore } from '../../stores/useSettingsStore';
import { NameDisplay } from './NameDisplay';

export async function pickOutputFolder(current: string, setOutputPath: (path: string) => void): Promise<void> {
  try {
    const chosen = await CommandBridge.getInstance().invoke<string | string[] | null>('plugin:dialog|open', {
      options: { directory: true, multiple: false, defaultPath: current || undefined },
    });
    // A folder whose name is not UTF-8 is named to the user, not kept as a name of no folder.
    if (typeof chosen === 'string') withoutUnnamed([chosen]).forEach(setOutputPath);
  } catch (failure) {
    console.error('Failed to open directory picker:', failure);
  }
}

export function OutputFolderPicker({ className = '' }: { className?: string }) {
  const outputPath = useSettingsStore((s) => s.outputPath);
  const setOutputPath = useSettingsStore((s) => s.setOutputPath);
  const { t } = useTranslation('task');
  // Before a folder is chosen the button shows only its icon: its name says what it does.
  const name = outputPath ? `${t('footer.save_to')}: ${outputPath}` : t('footer.save_to');
  return (
    <button
      type="button"
      data-testid="output-folder"
      aria-label={name}
      title={name}
      onClick={() => void pickOutputFolder(outputPath, setOutputPath)}
      className={`inline-flex items-center gap-1 rounded-md border px-2 py-1 text-sm ${className}`}
    >
      <Folder className="size-4" aria-hidden />
      <NameDisplay name={outputPath} start={14} end={6} />
    </button>
  );
}
