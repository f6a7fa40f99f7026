// The watermark settings: text or image, their size, opacity, rotation and the nine anchor
// positions. One configuration serves the whole batch.
import { ImageUp } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CommandBridge } from '../bridge/CommandBridge';
import { withoutUnnamed } from '../intake';
import { Tab, TabBar } from '../components/overlays';
import { useWatermarkStore, watermarkPositions, type WatermarkConfig } from './watermarkStore';
import { positionPatch } from './records';

export const WATERMARK_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp'];

interface SliderRowProps {
  name: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  hint?: string;
  onChange: (value: number) => void;
}

function SliderRow({ name, label, value, min, max, step, hint, onChange }: SliderRowProps) {
  return (
    <label className="flex flex-col gap-1 text-sm" title={hint}>
      <span className="flex justify-between">
        <span>{label}</span>
        <span className="tabular-nums opacity-70">{value}</span>
      </span>
      <input
        type="range"
        name={name}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </label>
  );
}

function Section({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-3">{children}</div>;
}

async function chooseWatermarkImage(filterName: string): Promise<void> {
  try {
    const chosen = await CommandBridge.getInstance().invoke<string | string[] | null>('plugin:dialog|open', {
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: filterName, extensions: WATERMARK_IMAGE_EXTENSIONS }],
      },
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) withoutUnnamed([path]).forEach((imagePath) => useWatermarkStore.getState().updateConfig({ imagePath }));
  } catch (failure) {
    console.error('Failed to choose the watermark image:', failure);
  }
}

function TextTab({ config, update }: { config: WatermarkConfig; update: (patch: Partial<WatermarkConfig>) => void }) {
  const { t } = useTranslation('watermark');
  return (
    <Section>
      <label className="flex flex-col gap-1 text-sm">
        {t('settings.text.content')}
        <input
          type="text"
          name="text"
          value={config.text}
          placeholder={t('settings.text.contentPlaceholder')}
          onChange={(event) => update({ text: event.target.value })}
          className="rounded-md border px-2 py-1"
        />
      </label>
      <SliderRow
        name="size"
        label={t('settings.text.fontSize')}
        value={config.size}
        min={10}
        max={200}
        step={1}
        onChange={(size) => update({ size })}
      />
    </Section>
  );
}

function ImageTab({ config, update }: { config: WatermarkConfig; update: (patch: Partial<WatermarkConfig>) => void }) {
  const { t } = useTranslation('watermark');
  return (
    <Section>
      <button
        type="button"
        data-testid="watermark-image-picker"
        onClick={() => void chooseWatermarkImage(t('settings.image.filterName'))}
        className="flex min-h-20 flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed p-3 text-sm"
      >
        {config.imagePath ? (
          <>
            <span className="w-full truncate" title={config.imagePath}>
              {config.imagePath}
            </span>
            <span className="rounded-md border px-2 py-0.5">{t('settings.image.change')}</span>
          </>
        ) : (
          <>
            <ImageUp className="size-6 opacity-60" aria-hidden />
            {t('settings.image.clickToUpload')}
          </>
        )}
      </button>
      <SliderRow
        name="size"
        label={t('settings.image.scale')}
        value={config.size}
        min={10}
        max={200}
        step={1}
        onChange={(size) => update({ size })}
      />
    </Section>
  );
}

function PositionGrid({ position }: { position: string }) {
  const { t } = useTranslation('watermark');
  const updateConfig = useWatermarkStore((s) => s.updateConfig);
  return (
    <div className="flex flex-col gap-1 text-sm">
      {t('settings.common.position')}
      <div className="grid w-fit grid-cols-3 gap-1" role="group" aria-label={t('settings.common.position')}>
        {watermarkPositions.map((code) => (
          <button
            key={code}
            type="button"
            data-position={code}
            aria-label={t(`settings.common.positions.${code}`)}
            title={t(`settings.common.positions.${code}`)}
            aria-pressed={code === position}
            onClick={() => updateConfig(positionPatch(code))}
            className={`flex size-8 items-center justify-center rounded-md border ${code === position ? 'border-primary bg-primary' : ''}`}
          >
            <span
              className={`size-2 rounded-full ${code === position ? 'bg-primary-foreground' : 'bg-current opacity-40'}`}
              aria-hidden
            />
          </button>
        ))}
      </div>
    </div>
  );
}

export function WatermarkSettingsPanel() {
  const { t } = useTranslation('watermark');
  const config = useWatermarkStore((s) => s.config);
  const update = useWatermarkStore((s) => s.updateConfig);
  const tabs = [
    { type: 'text', label: t('settings.tabs.text') },
    { type: 'image', label: t('settings.tabs.image') },
  ] as const;
  return (
    <div className="flex flex-col gap-4">
      <h2 className="font-semibold">{t('settings.title')}</h2>
      <TabBar
        value={config.type}
        onValueChange={(type) => update({ type })}
        className="grid grid-cols-2 gap-1 rounded-lg bg-secondary p-1"
      >
        {tabs.map((tab) => (
          <Tab
            key={tab.type}
            value={tab.type}
            className={`rounded-md px-2 py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring ${config.type === tab.type ? 'bg-background shadow' : ''}`}
          >
            {tab.label}
          </Tab>
        ))}
      </TabBar>
      {config.type === 'image' ? (
        <ImageTab config={config} update={update} />
      ) : (
        <TextTab config={config} update={update} />
      )}
      <SliderRow
        name="opacity"
        label={t('settings.common.opacity')}
        value={config.opacity}
        min={0}
        max={100}
        step={1}
        onChange={(opacity) => update({ opacity })}
      />
      <SliderRow
        name="rotation"
        label={t('settings.common.rotation')}
        value={config.rotation}
        min={-180}
        max={180}
        step={5}
        hint={t('settings.common.notSupported')}
        onChange={(rotation) => update({ rotation })}
      />
      <PositionGrid position={config.position} />
    </div>
  );
}
