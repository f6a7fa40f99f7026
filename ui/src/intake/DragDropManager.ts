// One dispatcher of the window's drag-and-drop events for the whole interface: it listens
// only while some panel is registered and hands every event to every registered callback.
import { onDragDropEvent, type DragDropKind, type DragDropPayload, type UnlistenFn } from '../shell';

export type DragEventType = 'enter' | 'over' | 'drop' | 'leave' | 'cancel';

export interface DragEventRecord {
  type: DragEventType;
  paths?: string[];
  position?: { x: number; y: number };
}

export type DragCallback = (event: DragEventRecord) => void;
export type Subscribe = (handler: (kind: DragDropKind, payload: DragDropPayload) => void) => Promise<UnlistenFn>;

function recordOf(kind: DragEventType, payload: DragDropPayload): DragEventRecord {
  const record: DragEventRecord = { type: kind };
  if (kind === 'enter' || kind === 'drop') record.paths = payload.paths ?? [];
  if (kind !== 'leave' && kind !== 'cancel' && payload.position) record.position = payload.position;
  return record;
}

export class DragDropManager {
  private readonly callbacks = new Map<string, DragCallback>();
  private isListening = false;
  private isDragging = false;
  private unlisten: UnlistenFn | undefined;
  private listeningPromise: Promise<void> | undefined;
  private debug = false;

  constructor(private readonly subscribe: Subscribe = onDragDropEvent) {}

  register(key: string, callback: DragCallback): () => void {
    this.callbacks.set(key, callback);
    this.log('register', key);
    void this.startListening();
    return () => {
      this.callbacks.delete(key);
      this.log('unregister', key);
      if (this.callbacks.size === 0) this.stopListening();
    };
  }

  getIsDragging(): boolean {
    return this.isDragging;
  }

  async startListening(): Promise<void> {
    if (this.isListening) return;
    if (this.listeningPromise) return this.listeningPromise;
    this.listeningPromise = (async () => {
      try {
        this.dropSubscription();
        this.unlisten = await this.subscribe((kind, payload) => this.dispatch(kind, payload));
        this.isListening = true;
        this.log('listening');
      } catch (failure) {
        console.error('[DragDropManager] failed to listen to drag and drop:', failure);
      } finally {
        this.listeningPromise = undefined;
      }
    })();
    return this.listeningPromise;
  }

  stopListening(): void {
    this.isListening = false;
    this.isDragging = false;
    this.dropSubscription();
    this.log('stopped');
  }

  cleanup(): void {
    this.stopListening();
    this.callbacks.clear();
  }

  getState() {
    return {
      isListening: this.isListening,
      isDragging: this.isDragging,
      callbackCount: this.callbacks.size,
      callbackKeys: [...this.callbacks.keys()],
      hasUnlisten: this.unlisten !== undefined,
    };
  }

  setDebug(on: boolean): void {
    this.debug = on;
  }

  private dropSubscription(): void {
    const unlisten = this.unlisten;
    this.unlisten = undefined;
    try {
      unlisten?.();
    } catch (failure) {
      console.error('[DragDropManager] failed to stop listening:', failure);
    }
  }

  private dispatch(kind: DragEventType, payload: DragDropPayload): void {
    if (!this.isListening) return;
    this.isDragging = kind === 'enter' || kind === 'over';
    const record = recordOf(kind, payload);
    this.log('event', record);
    for (const [key, callback] of [...this.callbacks]) {
      try {
        callback(record);
      } catch (failure) {
        console.error(`[DragDropManager] callback ${key} failed:`, failure);
      }
    }
  }

  private log(...parts: unknown[]): void {
    if (this.debug) console.log('[DragDropManager]', ...parts);
  }
}

export const dragDropManager = new DragDropManager();

/** Registers a panel: a drag-state callback and a drop callback with the dropped paths. */
export function registerDropPanel(
  key: string,
  onDragState: (dragging: boolean) => void,
  onDrop: (paths: string[]) => void,
  manager: DragDropManager = dragDropManager,
): () => void {
  return manager.register(key, (event) => {
    if (event.type === 'enter' || event.type === 'over') onDragState(true);
    else if (event.type === 'leave' || event.type === 'cancel') onDragState(false);
    else if (event.type === 'drop') {
      onDragState(false);
      if (event.paths && event.paths.length > 0) onDrop(event.paths);
    }
  });
}
