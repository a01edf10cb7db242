// Whether the API server answers: written by the server status poll, read by the sidebar's
// balance and connection indicator, the credits refresh on focus, the generation views and the
// status handshake. Held in memory only; every page load starts "connecting".

import { create } from "zustand";

export type ConnectionStatus = "connecting" | "connected" | "disconnected" | "error";

export interface ConnectionStatusState {
  status: ConnectionStatus;
  setStatus: (status: ConnectionStatus) => void;
}

export const useConnectionStatusStore = create<ConnectionStatusState>()((set) => ({
  status: "connecting",
  setStatus: (status) => set({ status }),
}));
