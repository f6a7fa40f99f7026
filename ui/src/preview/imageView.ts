// Zoom, rotation and pan of the image viewer.

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 5;
const BUTTON_STEP = 0.25;
const WHEEL_STEP = 0.1;

export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
export const zoomIn = (zoom: number) => clampZoom(zoom + BUTTON_STEP);
export const zoomOut = (zoom: number) => clampZoom(zoom - BUTTON_STEP);
/** One wheel notch: down (a positive delta) zooms out, up zooms in. */
export const zoomByWheel = (zoom: number, deltaY: number) =>
  deltaY === 0 ? zoom : clampZoom(Math.round((zoom + (deltaY > 0 ? -WHEEL_STEP : WHEEL_STEP)) * 100) / 100);
export const rotateQuarter = (rotation: number) => (rotation + 90) % 360;

export const imageTransform = (pan: { x: number; y: number }, zoom: number, rotation: number) =>
  `translate(${pan.x}px, ${pan.y}px) scale(${zoom}) rotate(${rotation}deg)`;
