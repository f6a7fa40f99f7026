// The text watermark's default font: the packaged face for the preview and the same font file,
// resolved under the program's resource folder, for the job.
import { useEffect } from 'react';
import { CommandBridge } from '../bridge/CommandBridge';
import { BaseDirectory } from '../shell';
import { useWatermarkStore } from './watermarkStore';

export const DEFAULT_FONT_FAMILY =
  '"Watermark Noto Sans SC", "Noto Sans SC", "PingFang SC", "Microsoft YaHei", sans-serif';
export const PACKAGED_FONT = 'resources/fonts/NotoSansSC-Regular.otf';

/** The packaged font's path, empty outside the desktop shell or when it cannot be resolved. */
export async function resolvePackagedFont(bridge = CommandBridge.getInstance()): Promise<string> {
  if (!bridge.isDesktopShell()) return '';
  try {
    return await bridge.invoke<string>('plugin:path|resolve_directory', {
      directory: BaseDirectory.Resource,
      path: PACKAGED_FONT,
    });
  } catch (failure) {
    console.warn('Failed to resolve the default watermark font:', failure);
    return '';
  }
}

/**
 * Fills in the default font whenever no font file is set. A reset brings the family back
 * to the single face, which asks again even when the path stayed empty.
 */
export function useDefaultFont(): void {
  const fontPath = useWatermarkStore((s) => s.config.fontPath);
  const fontFamily = useWatermarkStore((s) => s.config.fontFamily);
  useEffect(() => {
    if (fontPath) return;
    let current = true;
    void resolvePackagedFont().then((path) => {
      if (!current || useWatermarkStore.getState().config.fontPath) return;
      useWatermarkStore.getState().updateConfig({ fontFamily: DEFAULT_FONT_FAMILY, fontPath: path });
    });
    return () => {
      current = false;
    };
  }, [fontPath, fontFamily]);
}
