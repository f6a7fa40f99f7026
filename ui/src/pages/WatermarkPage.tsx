// The route's page; the watermark page lives with its parts in watermark/.
export { default } from '../watermark/WatermarkPage';
