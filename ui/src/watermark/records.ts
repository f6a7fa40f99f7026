// What the watermark page sends: the watermark record of the chosen type built from the page's
// settings, and one "watermark" request per entry, written beside its input's name.
import { fileExtension, fileStem } from '../lib/path';
import { useSettingsStore } from '../stores/useSettingsStore';
import type { TaskArgsOf } from '../bridge/types';
import type { QueuedTaskRequest } from '../tasks/mediaTaskQueue';
import { newTaskId, type TaskItem } from '../tasks/types';
import {
  watermarkAnchorExpressions,
  watermarkPositions,
  type WatermarkConfig,
  type WatermarkPosition,
} from './watermarkStore';
import { edgeAxes } from './geometry';

export const WATERMARK_TASK_TYPE = 'watermark' as const;
/** The offset every edge position starts from, in source pixels. */
const EDGE_OFFSET = 10;
const TEXT_COLOR = '#FFFFFF';

export interface TextWatermarkRecord {
  content: string;
  font_path?: string;
  rotation: number;
  font_size: number;
  color: string;
  opacity: number;
  x: string;
  y: string;
  anchor: string;
  offset_x: number;
  offset_y: number;
  offset_unit: 'px';
}

export interface ImageWatermarkRecord {
  path: string;
  rotation: number;
  scale: number;
  opacity: number;
  x: string;
  y: string;
  anchor: string;
  offset_x: number;
  offset_y: number;
  offset_unit: 'px';
  size_mode: 'video_width_ratio';
  size_value: number;
}

export type WatermarkRecord = { text: TextWatermarkRecord } | { image: ImageWatermarkRecord };

const isKnownPosition = (code: string): code is WatermarkPosition =>
  (watermarkPositions as readonly string[]).includes(code);

/** The x and y expressions of a position; an unknown code is placed as the centre. */
export const anchorExpressions = (position: string) =>
  watermarkAnchorExpressions[isKnownPosition(position) ? position : 'c'];

/** The settings a position button sets: the code, and offsets that start at its edges. */
export function positionPatch(
  position: WatermarkPosition,
): Pick<WatermarkConfig, 'position' | 'offsetX' | 'offsetY' | 'offsetUnit'> {
  const edges = edgeAxes(position);
  return { position, offsetX: edges.x ? EDGE_OFFSET : 0, offsetY: edges.y ? EDGE_OFFSET : 0, offsetUnit: 'px' };
}

function placement(config: WatermarkConfig) {
  const { x, y } = anchorExpressions(config.position);
  return {
    x,
    y,
    anchor: config.position,
    offset_x: config.offsetX,
    offset_y: config.offsetY,
    offset_unit: 'px' as const,
  };
}

export function textWatermarkRecord(config: WatermarkConfig): TextWatermarkRecord {
  const { x, y, ...anchored } = placement(config);
  return {
    content: config.text,
    ...(config.fontPath ? { font_path: config.fontPath } : {}),
    rotation: config.rotation,
    font_size: config.size,
    color: TEXT_COLOR,
    opacity: config.opacity / 100,
    x,
    y,
    ...anchored,
  };
}

/**
 * `scale` resizes the mark against its own size on image inputs; `size_value` is the share
 * of the video width and is sent as the percentage itself, which the job reads as percent
 * above 1, so sizes over 100 % come out as chosen.
 */
export function imageWatermarkRecord(config: WatermarkConfig): ImageWatermarkRecord {
  const { x, y, ...anchored } = placement(config);
  return {
    path: config.imagePath,
    rotation: config.rotation,
    scale: config.size / 100,
    opacity: config.opacity / 100,
    x,
    y,
    ...anchored,
    size_mode: 'video_width_ratio',
    size_value: config.size,
  };
}

/** Only the part of the chosen type is sent. */
export function watermarkRecord(config: WatermarkConfig): WatermarkRecord {
  return config.type === 'image' ? { image: imageWatermarkRecord(config) } : { text: textWatermarkRecord(config) };
}

/** The output keeps the input's extension (mp4 without one) and appends "_watermarked" to its name. */
export function watermarkOutput(inputPath: string): { format: string; output_path: string } {
  const format = fileExtension(inputPath) || 'mp4';
  const folder = useSettingsStore.getState().getOutputDir(inputPath);
  return { format, output_path: `${folder}/${fileStem(inputPath)}_watermarked.${format}` };
}

/** One request per entry; each submission runs under a fresh task id, the entry keeps its own. */
export function watermarkRequests(entries: TaskItem[], watermark: WatermarkRecord) {
  return entries.map(
    (entry) =>
      ({
        entryId: entry.id,
        type: WATERMARK_TASK_TYPE,
        // Checked against the task's record, and kept as built: the entry holds these arguments.
        args: {
          task_id: newTaskId(),
          input_path: entry.args.input_path,
          input_file_type: entry.args.input_file_type ?? entry.fileType,
          ...watermarkOutput(entry.args.input_path),
          watermark,
        } satisfies TaskArgsOf<typeof WATERMARK_TASK_TYPE>,
      }) satisfies QueuedTaskRequest<typeof WATERMARK_TASK_TYPE>,
  );
}
