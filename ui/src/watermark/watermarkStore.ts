// The watermark page's list and its settings; the page builds and submits its own requests.
// The list and the settings are kept for the window's session (stores/sessionKept.ts).
import { create, type StateCreator } from 'zustand';
import { catalogFormatOf, IMAGE_FORMATS } from '../catalog';
import { fileExtension } from '../lib/path';
import { keptForSession, SESSION_KEYS } from '../stores/sessionKept';
import { mergeTaskPatch } from '../tasks/createTaskStore';
import { newTaskId, type TaskItem, type TaskPatch } from '../tasks/types';

export const watermarkPositions = ['tl', 'tm', 'tr', 'ml', 'c', 'mr', 'bl', 'bm', 'br'] as const;
export type WatermarkPosition = (typeof watermarkPositions)[number];

export const watermarkAnchorExpressions: Record<WatermarkPosition, { x: string; y: string }> = {
  tl: { x: '10', y: '10' },
  tm: { x: '(W-w)/2', y: '10' },
  tr: { x: 'W-w-10', y: '10' },
  ml: { x: '10', y: '(H-h)/2' },
  c: { x: '(W-w)/2', y: '(H-h)/2' },
  mr: { x: 'W-w-10', y: '(H-h)/2' },
  bl: { x: '10', y: 'H-h-10' },
  bm: { x: '(W-w)/2', y: 'H-h-10' },
  br: { x: 'W-w-10', y: 'H-h-10' },
};

export interface WatermarkConfig {
  type: 'text' | 'image';
  text: string;
  fontFamily: string;
  fontPath: string;
  opacity: number;
  size: number;
  rotation: number;
  position: WatermarkPosition;
  offsetX: number;
  offsetY: number;
  offsetUnit: string;
  imagePath: string;
}

export const defaultWatermarkConfig: WatermarkConfig = {
  type: 'text',
  text: 'Watermark',
  fontFamily: 'Watermark Noto Sans SC',
  fontPath: '',
  opacity: 50,
  size: 24,
  rotation: 0,
  position: 'c',
  offsetX: 0,
  offsetY: 0,
  offsetUnit: 'px',
  imagePath: '',
};

/** The frame behind the preview: its address and the source's size. */
export interface WatermarkPreviewFrame {
  src: string;
  width: number;
  height: number;
}

export interface WatermarkStoreState {
  queueTasks: TaskItem[];
  config: WatermarkConfig;
  previewFrame: WatermarkPreviewFrame | null;
  isPreviewLoading: boolean;
  addTasksByPaths: (paths: string[]) => void;
  updateTaskById: (id: string, patch: TaskPatch) => void;
  removeTaskByPath: (path: string) => void;
  clearTasks: () => void;
  updateConfig: (patch: Partial<WatermarkConfig>) => void;
  resetConfig: () => void;
  setPreviewFrame: (frame: WatermarkPreviewFrame | null) => void;
  setPreviewLoading: (loading: boolean) => void;
  hasEntry: (id: string) => boolean;
  applyTaskEvent: (id: string, patch: TaskPatch) => void;
}

/** Every path is taken: an image of the catalogue, else a video. */
function watermarkEntry(path: string): TaskItem {
  const id = newTaskId();
  const fileType = (IMAGE_FORMATS as readonly string[]).includes(catalogFormatOf(fileExtension(path)) ?? '')
    ? 'image'
    : 'video';
  return {
    id,
    status: 'idle',
    progress: 0,
    args: { task_id: id, input_path: path, input_file_type: fileType },
    fileType,
    taskType: 'watermark',
  };
}

const watermarkStore: StateCreator<WatermarkStoreState> = (set, get) => ({
  queueTasks: [],
  config: defaultWatermarkConfig,
  previewFrame: null,
  isPreviewLoading: false,
  addTasksByPaths: (paths) =>
    set((s) => ({ queueTasks: [...s.queueTasks, ...paths.filter((p) => p).map(watermarkEntry)] })),
  updateTaskById: (id, patch) =>
    set((s) => ({
      queueTasks: s.queueTasks.map((t) => (t.id === id ? mergeTaskPatch(t, patch as Partial<TaskItem>) : t)),
    })),
  removeTaskByPath: (path) => set((s) => ({ queueTasks: s.queueTasks.filter((t) => t.args.input_path !== path) })),
  clearTasks: () => set({ queueTasks: [] }),
  updateConfig: (patch) => set((s) => ({ config: { ...s.config, ...patch } })),
  resetConfig: () => set({ config: defaultWatermarkConfig }),
  setPreviewFrame: (frame) => set({ previewFrame: frame }),
  setPreviewLoading: (loading) => set({ isPreviewLoading: loading }),
  hasEntry: (id) => get().queueTasks.some((t) => t.id === id),
  applyTaskEvent: (id, patch) => get().updateTaskById(id, patch),
});

// The data kept for the window's session (stores/sessionKept.ts); the actions are the page's own.
export const useWatermarkStore = create<WatermarkStoreState>()(
  keptForSession<WatermarkStoreState, Pick<WatermarkStoreState, 'queueTasks' | 'config'>>(
    SESSION_KEYS.watermark,
    watermarkStore,
    {
      pick: (s) => ({ queueTasks: s.queueTasks, config: s.config }),
    },
  ),
);
