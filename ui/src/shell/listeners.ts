// The page's event listeners, shared by the window's transport and the stand-in: handlers
// by event name in the order they were added, and the listen/unlisten calls that keep each
// subscription under the window's permissions.
import type { EventHandler, InvokeArgs, UnlistenFn } from './types';

type Invoke = (cmd: string, args?: InvokeArgs) => Promise<unknown>;

export class ListenerTable {
  private readonly byEvent = new Map<string, Map<number, EventHandler>>();
  private nextId = 1;

  /** Subscribes `handler`; a refused listen call leaves no handler behind. */
  async subscribe<T>(invoke: Invoke, event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const id = this.nextId++;
    let forEvent = this.byEvent.get(event);
    if (!forEvent) {
      forEvent = new Map();
      this.byEvent.set(event, forEvent);
    }
    forEvent.set(id, handler as EventHandler);
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (failure) {
      forEvent.delete(id);
      throw failure;
    }
    return () => {
      if (this.byEvent.get(event)?.delete(id)) {
        invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      }
    };
  }

  /** Hands the event to every handler of its name, in order; one failing handler stops no other. */
  dispatch(event: string, payload: unknown): void {
    const forEvent = this.byEvent.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, payload, id });
      } catch (error) {
        console.error(error);
      }
    }
  }
}
