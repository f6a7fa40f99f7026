import { describe, expect, it, vi } from 'vitest';
import type { DragDropKind, DragDropPayload } from '../shell';
import { DragDropManager, registerDropPanel } from './DragDropManager';
import { supportHint } from './UploadPanel';

function fakeWindowEvents() {
  let handler: ((kind: DragDropKind, payload: DragDropPayload) => void) | undefined;
  const unlisten = vi.fn();
  const subscribe = vi.fn(async (h: typeof handler) => {
    handler = h;
    return unlisten;
  });
  return { subscribe, unlisten, send: (kind: DragDropKind, payload: DragDropPayload = {}) => handler?.(kind, payload) };
}

describe('drag and drop dispatcher', () => {
  it('listens while a panel is registered and translates events for it', async () => {
    const events = fakeWindowEvents();
    const manager = new DragDropManager(events.subscribe);
    const states: boolean[] = [];
    const drops: string[][] = [];
    const off = registerDropPanel('UploadPanel', (d) => states.push(d), (p) => drops.push(p), manager);
    await manager.startListening();
    expect(events.subscribe).toHaveBeenCalledTimes(1);
    events.send('enter', { paths: ['/a.mp4'], position: { x: 1, y: 2 } });
    expect(manager.getIsDragging()).toBe(true);
    events.send('over', { position: { x: 3, y: 4 } });
    events.send('leave');
    events.send('drop', { paths: [] });
    events.send('drop', { paths: ['/a.mp4', '/d'] });
    expect(states).toEqual([true, true, false, false, false]);
    expect(drops).toEqual([['/a.mp4', '/d']]);
    off();
    expect(events.unlisten).toHaveBeenCalledTimes(1);
    expect(manager.getState()).toEqual({ isListening: false, isDragging: false, callbackCount: 0, callbackKeys: [], hasUnlisten: false });
  });

  it('a later registration under the same key replaces the earlier one; a throwing callback spares the others', async () => {
    const events = fakeWindowEvents();
    const manager = new DragDropManager(events.subscribe);
    const seen: string[] = [];
    manager.register('UploadPanel', () => seen.push('old'));
    manager.register('UploadPanel', () => seen.push('new'));
    manager.register('thrower', () => {
      throw new Error('x');
    });
    manager.register('last', () => seen.push('last'));
    await manager.startListening();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    events.send('drop', { paths: ['/x.wav'] });
    error.mockRestore();
    expect(seen).toEqual(['new', 'last']);
    expect(events.subscribe).toHaveBeenCalledTimes(1);
  });

  it('shows the hint upper-cased with the fixed suffix', () => {
    expect(supportHint(['mp3', 'wav'])).toBe('MP3 / WAV 等');
  });
});
