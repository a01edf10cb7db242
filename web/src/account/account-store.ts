// The account: its status, balance, usage and the key that was connected. A key becomes the
// account's only after the server has accepted it; it is kept in the user's keyring between
// runs. Held in memory only.
//
// `connect`, `restoreOnStartup` and `disconnect` each take a number from one counter when
// they start. After every await a run that a later one has overtaken stops without touching
// the store, the current key or the keyring, so the last one started decides, whatever order
// the answers come in.

import { create } from "zustand";
import { report_client_error } from "@/lib/client-log";
import { clear_api_key, get_api_key, store_api_key } from "@/platform/commands";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { type AccountCredits, type AccountUsage, fetch_account_credits, fetch_account_usage } from "./account-api";
import { on_current_key_rejected, set_current_api_key } from "./api-client";
import { start_pricing_fetch } from "./catalogue-link";

export type AccountStatus = "disconnected" | "connecting" | "connected" | "error" | "reauth_required";

// A problem with the keyring that the account view tells the user about: the connected key
// could not be saved (the next start will not restore it), or could not be removed.
export type KeyringProblem = "not_saved" | "not_removed";

export interface AccountState {
  status: AccountStatus;
  // Code of the last failed connect or restore.
  errorCode: string | null;
  credits: AccountCredits | null;
  // The balance was not confirmed by the last refresh.
  creditsStale: boolean;
  usage: AccountUsage | null;
  // The key that was connected or restored successfully.
  apiKey: string | null;
  keyringProblem: KeyringProblem | null;
  connect: (key: string) => Promise<void>;
  disconnect: () => Promise<void>;
  restoreOnStartup: () => Promise<void>;
  refreshUsage: () => Promise<void>;
  refreshCredits: () => Promise<void>;
  markKeyInvalid: () => void;
}

// The keyring's description of a failure goes to the log; the key itself never does.
function reportKeyring(context: string, error: unknown): void {
  report_client_error(`account: ${context}`, typeof error === "string" ? error : "keyring request failed");
}

type AccountData = Pick<
  AccountState,
  "status" | "errorCode" | "credits" | "creditsStale" | "usage" | "apiKey" | "keyringProblem"
>;

const INITIAL: AccountData = {
  status: "disconnected",
  errorCode: null,
  credits: null,
  creditsStale: true,
  usage: null,
  apiKey: null,
  keyringProblem: null,
};

let lastRun = 0;
// A restore that got no answer is run again once the server is reachable again; this undoes
// that wish.
let stopRestoreRetry: (() => void) | null = null;

function cancelRestoreRetry(): void {
  stopRestoreRetry?.();
  stopRestoreRetry = null;
}

export const useAccountStore = create<AccountState>()((set, get) => {
  // Whether the run numbered `run` is still the latest.
  const current = (run: number) => run === lastRun;

  // Once the server status next turns "connected", restore again, unless another run came
  // since.
  const retryRestoreWhenReachable = (run: number) => {
    cancelRestoreRetry();
    let previous = useConnectionStatusStore.getState().status;
    const unsubscribe = useConnectionStatusStore.subscribe(({ status }) => {
      const turnedConnected = status === "connected" && previous !== "connected";
      previous = status;
      if (!turnedConnected) return;
      cancelRestoreRetry();
      if (current(run)) void get().restoreOnStartup();
    });
    stopRestoreRetry = unsubscribe;
  };

  return {
    ...INITIAL,

    async connect(key) {
      const run = ++lastRun;
      cancelRestoreRetry();
      set({ status: "connecting", errorCode: null });
      let answer;
      try {
        // An explicit key: a rejected new key never marks the current one invalid.
        answer = await fetch_account_credits(key);
      } catch {
        if (current(run)) set({ status: "error", errorCode: "network_error" });
        return;
      }
      if (!current(run)) return;
      if (!answer.ok) {
        // The key in use, the stored key and the rest stay as they were.
        set({ status: "error", errorCode: answer.code });
        return;
      }
      let saved = true;
      try {
        await store_api_key({ key });
      } catch (error) {
        reportKeyring("store key", error);
        saved = false;
      }
      if (!current(run)) return;
      set_current_api_key(key);
      set({
        status: "connected",
        credits: answer.credits,
        creditsStale: false,
        errorCode: null,
        apiKey: key,
        keyringProblem: saved ? null : "not_saved",
      });
      void get().refreshUsage();
      start_pricing_fetch();
    },

    async disconnect() {
      const run = ++lastRun;
      cancelRestoreRetry();
      try {
        await clear_api_key();
      } catch (error) {
        reportKeyring("clear key", error);
        if (!current(run)) return;
        // Nothing changes: the key stays stored and in use. A connect or restore this
        // disconnect overtook is not coming back, so it does not stay "connecting".
        const { status, apiKey } = get();
        set({
          keyringProblem: "not_removed",
          ...(status === "connecting" ? { status: apiKey !== null ? "connected" : "error" } : {}),
        });
        return;
      }
      if (!current(run)) return;
      set_current_api_key(null);
      set(INITIAL);
    },

    async restoreOnStartup() {
      const run = ++lastRun;
      cancelRestoreRetry();
      let stored: string | null;
      try {
        stored = await get_api_key();
      } catch (error) {
        reportKeyring("read key", error);
        if (current(run)) set({ status: "disconnected" });
        return;
      }
      if (!current(run)) return;
      if (!stored) {
        set({ status: "disconnected" });
        return;
      }
      set_current_api_key(stored);
      start_pricing_fetch();
      set({ status: "connecting", errorCode: null });
      let answer;
      try {
        answer = await fetch_account_credits(stored);
      } catch {
        if (!current(run)) return;
        // The key stays stored and in use; the restore is tried again once the server is
        // reachable.
        set({ status: "error", errorCode: "network_error" });
        retryRestoreWhenReachable(run);
        return;
      }
      if (!current(run)) return;
      if (!answer.ok) {
        // Later requests still carry the stored key; only the restore turns a rejected key
        // into "reauth_required".
        set({ status: answer.code === "invalid_api_key" ? "reauth_required" : "error", errorCode: answer.code });
        return;
      }
      set({ status: "connected", credits: answer.credits, creditsStale: false, errorCode: null, apiKey: stored });
      void get().refreshUsage();
    },

    async refreshUsage() {
      const { status, apiKey } = get();
      if (status !== "connected") return;
      const run = lastRun;
      try {
        const usage = await fetch_account_usage();
        const now = get();
        if (usage && current(run) && now.status === "connected" && now.apiKey === apiKey) set({ usage });
      } catch {
        // A usage refresh that fails changes nothing.
      }
    },

    async refreshCredits() {
      const { status, apiKey } = get();
      if (status !== "connected") return;
      const run = lastRun;
      const unchanged = () => {
        const now = get();
        return current(run) && now.status === "connected" && now.apiKey === apiKey;
      };
      let answer;
      try {
        // The current key: an "invalid_api_key" answer marks it invalid through api_fetch.
        answer = await fetch_account_credits();
      } catch {
        if (unchanged()) set({ creditsStale: true });
        return;
      }
      if (!unchanged()) return;
      if (answer.ok) {
        set({ credits: answer.credits, creditsStale: false });
        void get().refreshUsage();
      } else {
        set({ creditsStale: true });
      }
    },

    markKeyInvalid() {
      if (get().status === "connected") set({ status: "reauth_required" });
    },
  };
});

on_current_key_rejected(() => useAccountStore.getState().markKeyInvalid());

// Resolves once the account is connected: at once when it is, else at the first change after
// which it is. No time limit.
export function wait_until_connected(): Promise<void> {
  if (useAccountStore.getState().status === "connected") return Promise.resolve();
  return new Promise((resolve) => {
    const unsubscribe = useAccountStore.subscribe(({ status }) => {
      if (status !== "connected") return;
      unsubscribe();
      resolve();
    });
  });
}

// For tests: the store and the run counter as they are when the page loads.
export function reset_account_store(): void {
  cancelRestoreRetry();
  lastRun += 1;
  set_current_api_key(null);
  useAccountStore.setState(INITIAL);
}
