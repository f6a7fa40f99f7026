// The watermark page: video and image files, one text or image watermark for the batch set on
// a live preview over the first file's frame, and one "watermark" task per file.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { IMAGE_FORMATS, VIDEO_FORMATS } from '../catalog';
import { UploadPanel } from '../intake/UploadPanel';
import { useSettingsStore } from '../stores/useSettingsStore';
import { useWatermarkStore } from './watermarkStore';
import { cancelWatermarkTasks, reselectWatermarkFiles, startWatermarkTasks } from './actions';
import { useDefaultFont } from './defaultFont';
import { usePreviewFrame } from './previewFrame';
import { WatermarkPreview } from './WatermarkPreview';
import { WatermarkRows } from './WatermarkRows';
import { WatermarkToolbar } from './WatermarkToolbar';

const watermarkExtensions = [...VIDEO_FORMATS, ...IMAGE_FORMATS].map((e) => e.toLowerCase());

export default function WatermarkPage() {
  const { t } = useTranslation('watermark');
  const hasEntries = useWatermarkStore((s) => s.queueTasks.length > 0);
  const addTasksByPaths = useWatermarkStore((s) => s.addTasksByPaths);
  useDefaultFont();
  const frameFailed = usePreviewFrame();

  useEffect(() => {
    void useSettingsStore.getState().init();
  }, []);

  const start = () =>
    void startWatermarkTasks({ showError: (key, values) => toast.error(t(key, values)) }).catch((failure) =>
      console.error('Failed to start watermark tasks:', failure),
    );

  return (
    <div data-page="Watermark" className="flex h-full flex-col">
      {hasEntries ? (
        <WatermarkPreview onFrameError={frameFailed} />
      ) : (
        <section className="flex flex-1 flex-col gap-4 p-6">
          <div>
            <h1 className="text-xl font-semibold">{t('title')}</h1>
            <p className="text-sm opacity-70">{t('subtitle')}</p>
          </div>
          <UploadPanel supportedExtensions={watermarkExtensions} onUploadComplete={addTasksByPaths} />
        </section>
      )}
      {hasEntries ? <WatermarkRows /> : null}
      {hasEntries ? (
        <WatermarkToolbar onStart={start} onCancel={cancelWatermarkTasks} onReselect={reselectWatermarkFiles} />
      ) : null}
    </div>
  );
}
