// What other features reach of the watermark feature: its list and settings.
export { useWatermarkStore } from './watermarkStore';
