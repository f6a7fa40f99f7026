// The drop zone of a tool page: files dropped anywhere on the window, or picked with a click,
// expanded one folder level and filtered by the page's extensions.
import { CloudUpload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../bridge/CommandBridge';
import { withAliases } from '../catalog';
import { BusyIndicator } from './BusyIndicator';
import { registerDropPanel } from './DragDropManager';
import { announceRefused } from './refusals';

export const UPLOAD_PANEL_KEY = 'UploadPanel';

export interface UploadPanelProps {
  supportedExtensions: string[];
  onUploadComplete: (paths: string[]) => void;
  className?: string;
}

/** The listed extensions upper-cased and joined, then the language's "and more". */
export function supportHint(extensions: string[], more = '等'): string {
  return `${extensions.map((e) => e.toUpperCase()).join(' / ')} ${more}`;
}

export function UploadPanel({ supportedExtensions, onUploadComplete, className = '' }: UploadPanelProps) {
  const { t } = useTranslation('common');
  const [dragging, setDragging] = useState(false);
  const [busy, setBusy] = useState(false);

  // Files also come as other spellings of the listed formats (".jpeg", ".tif", any case).
  const accepted = withAliases(supportedExtensions);

  const handlePaths = async (paths: string[]) => {
    setBusy(true);
    try {
      const refused: string[] = [];
      const files =
        paths.length > 0
          ? await CommandBridge.getInstance().getDirectoryToFiles(paths, accepted, (path) => refused.push(path))
          : [];
      announceRefused(t, refused);
      onUploadComplete(files);
    } catch (failure) {
      console.error('Error handling paths:', failure);
    } finally {
      setBusy(false);
    }
  };

  // Registered once per mount; a drop always reaches the panel's latest list and callback.
  const latest = useRef(handlePaths);
  latest.current = handlePaths;
  useEffect(() => registerDropPanel(UPLOAD_PANEL_KEY, setDragging, (paths) => void latest.current(paths)), []);

  const pick = async () => {
    if (busy) return;
    const chosen = await CommandBridge.getInstance()
      .invoke<string | string[] | null>('plugin:dialog|open', {
        options: {
          multiple: true,
          directory: false,
          filters: [{ name: t('upload_drag.picker_name'), extensions: accepted }],
        },
      })
      .catch((failure: unknown) => {
        console.error('Error handling paths:', failure);
        return null;
      });
    if (!chosen) return;
    await handlePaths(Array.isArray(chosen) ? chosen : [chosen]);
  };

  const highlighted = dragging && !busy;
  return (
    <button
      type="button"
      data-testid="upload-panel"
      data-dragging={highlighted ? 'true' : 'false'}
      aria-busy={busy}
      onClick={() => void pick()}
      className={`flex min-h-48 w-full flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed p-6 text-center transition-colors ${
        highlighted ? 'border-primary bg-primary/10' : 'border-border'
      } ${className}`}
    >
      {busy ? (
        <BusyIndicator />
      ) : (
        <>
          <CloudUpload className="size-10 opacity-60" aria-hidden />
          <span className="font-semibold">{t('upload_drag.title')}</span>
          <span className="text-sm opacity-70">
            {t('upload_drag.support_hint', { hint: supportHint(supportedExtensions, t('upload_drag.more')) })}
          </span>
        </>
      )}
    </button>
  );
}
