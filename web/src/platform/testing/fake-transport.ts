// A transport for tests: commands are answered by handlers the test gives, every call is
// recorded, and the event plugin is simulated so that `listen` / `emit` work in-page. The
// store plugin is answered by an in-memory one unless the test gives its own handlers. Events
// the page emits name the page's window (from its address) as their source.

import { deliverEvent, resetEventHandlers } from "@/platform/events";
import { type InvokeArgs, setTransport } from "@/platform/transport";
import { currentWindowLabel } from "@/platform/window";
import { type FakeHandler, defaultFakeStorePlugin } from "./fake-store-plugin";

export type { FakeHandler };

export interface FakeCall {
  cmd: string;
  args: InvokeArgs | undefined;
}

export interface FakeTransport {
  calls: FakeCall[];
  callsTo(cmd: string): FakeCall[];
  // Delivers an event as the native side would, to every matching listener; `source` is the
  // emitting page's window (none for a native event).
  emitEvent(event: string, payload?: unknown, target?: string, source?: string): void;
  setHandler(cmd: string, handler: FakeHandler): void;
  // The fake's own answer to a command it simulates (the event and store plugins), for a test
  // handler that wraps it, to delay or watch it.
  builtIn(cmd: string): FakeHandler;
}

interface Listener {
  id: number;
  event: string;
  target: string | null;
}

export function installFakeTransport(handlers: Record<string, FakeHandler> = {}): FakeTransport {
  resetEventHandlers();
  const table = new Map(Object.entries(handlers));
  const calls: FakeCall[] = [];
  let listeners: Listener[] = [];

  const emitEvent = (event: string, payload: unknown = null, target?: string, source?: string) => {
    for (const l of listeners) {
      if (l.event !== event) continue;
      if (target !== undefined && l.target !== null && l.target !== target) continue;
      deliverEvent(l.id, source === undefined ? { event, payload } : { event, payload, source });
    }
  };

  const builtIn: Record<string, FakeHandler> = {
    ...defaultFakeStorePlugin.handlers,
    "plugin:event|listen": (args) => {
      const a = args as { event: string; target: string | null; handler: number };
      listeners.push({ id: a.handler, event: a.event, target: a.target });
      return a.handler;
    },
    "plugin:event|unlisten": (args) => {
      const a = args as { eventId: number };
      listeners = listeners.filter((l) => l.id !== a.eventId);
      return null;
    },
    "plugin:event|emit": (args) => {
      const a = args as { event: string; payload: unknown };
      emitEvent(a.event, a.payload, undefined, currentWindowLabel());
      return null;
    },
    "plugin:event|emit_to": (args) => {
      const a = args as { target: string; event: string; payload: unknown };
      emitEvent(a.event, a.payload, a.target, currentWindowLabel());
      return null;
    },
  };

  setTransport({
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = table.get(cmd) ?? builtIn[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
  });

  return {
    calls,
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd),
    emitEvent,
    setHandler: (cmd, handler) => table.set(cmd, handler),
    builtIn: (cmd) => {
      const handler = builtIn[cmd];
      if (!handler) throw new Error(`the fake transport does not simulate ${cmd}`);
      return handler;
    },
  };
}
