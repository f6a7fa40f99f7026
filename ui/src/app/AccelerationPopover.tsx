// The header's speed settings: ultra-fast mode and GPU acceleration, the latter only when
// an H.264 or HEVC hardware encoder exists (both are switched on at start when one does).
import { Zap } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../bridge/CommandBridge';
import type { HardwareEncoderSupport } from '../bridge/types';
import { useSettingsStore } from '../stores/useSettingsStore';
import { Popover } from '../components/overlays';

const NO_SUPPORT: HardwareEncoderSupport = { h264_hardware: false, hevc_hardware: false, prores_hardware: false };

export const hasUsableHardware = (s: HardwareEncoderSupport) => s.h264_hardware || s.hevc_hardware;

function useHardwareSupport() {
  const [support, setSupport] = useState(NO_SUPPORT);
  const [checking, setChecking] = useState(true);
  useEffect(() => {
    const bridge = CommandBridge.getInstance();
    if (!bridge.isDesktopShell()) {
      setChecking(false);
      return;
    }
    bridge
      .checkHardwareAcceleration()
      .then((found) => {
        setSupport(found);
        if (!hasUsableHardware(found)) return;
        const settings = useSettingsStore.getState();
        if (!settings.useHardwareAcceleration) settings.toggleHardwareAcceleration(true);
        if (!settings.useUltraFastSpeed) settings.toggleUltraFastSpeed(true);
      })
      .catch((failure: unknown) => console.error('Failed to check hardware support:', failure))
      .finally(() => setChecking(false));
  }, []);
  return { support, checking };
}

function Switch({
  id,
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <label htmlFor={id} className="flex items-start gap-2 rounded-md p-2 hover:bg-secondary has-disabled:opacity-60">
      <input
        id={id}
        type="checkbox"
        className="mt-1"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>
        <span className="block text-sm font-medium">{label}</span>
        <span id={`${id}-hint`} className="block text-xs text-muted-foreground">
          {hint}
        </span>
      </span>
    </label>
  );
}

export function AccelerationPopover() {
  const { t } = useTranslation();
  const { support, checking } = useHardwareSupport();
  const available = hasUsableHardware(support);
  const ultraFast = useSettingsStore((s) => s.useUltraFastSpeed);
  const hardware = useSettingsStore((s) => s.useHardwareAcceleration);
  const toggleUltraFast = useSettingsStore((s) => s.toggleUltraFastSpeed);
  const toggleHardware = useSettingsStore((s) => s.toggleHardwareAcceleration);
  const gpuHint = checking
    ? 'acceleration.checking'
    : available
      ? 'acceleration.gpu_desc_available'
      : 'acceleration.gpu_desc_unavailable';
  return (
    <Popover
      id="acceleration-popover"
      label={t('acceleration.title')}
      className="z-40 w-72 rounded-lg border bg-popover p-2 text-popover-foreground shadow-lg"
      trigger={
        <button
          id="acceleration-button"
          type="button"
          className="flex items-center gap-1 rounded-md border px-2 py-1 text-sm hover:bg-secondary"
        >
          <Zap className="size-4 text-amber-500" aria-hidden />
          {t('acceleration.badge_high')}
        </button>
      }
    >
      <p className="px-2 pt-1 pb-2 font-semibold">{t('acceleration.title')}</p>
      <Switch
        id="ultra-fast"
        label={t('acceleration.ultra_fast_label')}
        hint={t('acceleration.ultra_fast_desc')}
        checked={ultraFast}
        onChange={toggleUltraFast}
      />
      <Switch
        id="gpu-accel"
        label={t('acceleration.gpu_label')}
        hint={t(gpuHint)}
        checked={hardware}
        disabled={checking || !available}
        onChange={toggleHardware}
      />
    </Popover>
  );
}
