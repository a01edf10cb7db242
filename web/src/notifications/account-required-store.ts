// Whether the server demands a connected account before generating in the cloud; set by the
// status handshake after each successful check.

import { create } from "zustand";

export interface AccountRequiredState {
  accountRequired: boolean;
  setAccountRequired: (required: boolean) => void;
}

export const useAccountRequiredStore = create<AccountRequiredState>()((set) => ({
  accountRequired: false,
  setAccountRequired: (accountRequired) => set({ accountRequired }),
}));
