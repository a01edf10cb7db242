// Listens to an app event while the component is mounted. The listener is registered
// asynchronously: an unmount before the registration completes removes it as soon as it does.

import { useEffect, useRef } from "react";
import { type AppEvent, listen } from "@/platform/events";

export interface AppEventOptions {
  target: string;
  // Called once the listener is registered, so that an answer to a request sent from here
  // cannot arrive before it.
  onListening?: () => void;
  enabled?: boolean;
}

export function useAppEvent<T>(event: string, handler: (event: AppEvent<T>) => void, options: AppEventOptions): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const onListeningRef = useRef(options.onListening);
  onListeningRef.current = options.onListening;
  const { target, enabled = true } = options;

  useEffect(() => {
    if (!enabled) return;
    let mounted = true;
    let unlisten: (() => void) | null = null;
    listen<T>(event, (e) => handlerRef.current(e), { target }).then(
      (stop) => {
        if (!mounted) return stop();
        unlisten = stop;
        onListeningRef.current?.();
      },
      (error: unknown) => console.error(`Failed to listen for ${event}`, error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [event, target, enabled]);
}
