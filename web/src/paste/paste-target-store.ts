// Which image drop zone receives a paste: the one focused last, or else the one that declared
// itself the default target. Zones enter when they mount and leave when they unmount.

import { create } from "zustand";

export type PasteHandler = (files: File[]) => void;

export interface PasteTargetState {
  activeTargetId: string | null;
  defaultTargetId: string | null;
  handlers: Record<string, PasteHandler>;
  registerTarget: (id: string, handler: PasteHandler, isDefault: boolean) => void;
  unregisterTarget: (id: string) => void;
  setActiveTarget: (id: string | null) => void;
  dispatchPaste: (files: File[]) => void;
}

export const usePasteTargetStore = create<PasteTargetState>()((set, get) => ({
  activeTargetId: null,
  defaultTargetId: null,
  handlers: {},
  registerTarget: (id, handler, isDefault) =>
    set((s) => ({
      handlers: { ...s.handlers, [id]: handler },
      defaultTargetId: isDefault ? id : s.defaultTargetId,
    })),
  unregisterTarget: (id) =>
    set((s) => {
      const { [id]: _removed, ...handlers } = s.handlers;
      return {
        handlers,
        activeTargetId: s.activeTargetId === id ? null : s.activeTargetId,
        defaultTargetId: s.defaultTargetId === id ? null : s.defaultTargetId,
      };
    }),
  setActiveTarget: (activeTargetId) => set({ activeTargetId }),
  // Files without a target are dropped.
  dispatchPaste: (files) => {
    const { activeTargetId, defaultTargetId, handlers } = get();
    const target = activeTargetId ?? defaultTargetId;
    if (target !== null) handlers[target]?.(files);
  },
}));

// The zone a paste would reach now.
export function effectivePasteTarget(state: Pick<PasteTargetState, "activeTargetId" | "defaultTargetId">) {
  return state.activeTargetId ?? state.defaultTargetId;
}
