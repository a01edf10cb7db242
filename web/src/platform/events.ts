// Native and cross-window events. A listener is registered with the event plugin under a
// handler id; the native side delivers each event by calling `deliverEvent` with that id.

import { invoke } from "./transport";

export interface AppEvent<T> {
  event: string;
  payload: T;
  // The label of the window whose page emitted the event; absent for the native side's events.
  source?: string;
}

export type EventHandler<T> = (event: AppEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  // Only events sent to this window label (or to every window) reach the handler. By
  // default the handler hears events for every window.
  target?: string;
}

const handlers = new Map<number, EventHandler<unknown>>();
let nextHandlerId = 1;

// Called by the transport when the native side delivers an event for a handler id.
export function deliverEvent(handlerId: number, event: AppEvent<unknown>): void {
  handlers.get(handlerId)?.(event);
}

export async function listen<T>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const id = nextHandlerId++;
  handlers.set(id, handler as EventHandler<unknown>);
  try {
    await invoke("plugin:event|listen", { event, target: options.target ?? null, handler: id });
  } catch (error) {
    handlers.delete(id);
    throw error;
  }
  return () => {
    if (!handlers.delete(id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

// For tests: forget every handler.
export function resetEventHandlers(): void {
  handlers.clear();
}
