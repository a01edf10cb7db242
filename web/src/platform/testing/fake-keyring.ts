// The API key commands for tests: one stored key in memory. Each command can be made to fail
// (with a keyring's kind of message) or to wait until the test releases it.

import type { FakeHandler } from "./fake-transport";

type KeyCommand = "get_api_key" | "store_api_key" | "clear_api_key";

export interface FakeKeyring {
  handlers: Record<KeyCommand, FakeHandler>;
  stored: string | null;
  // The next calls of `command` fail with `message`.
  fail(command: KeyCommand, message?: string): void;
  // The answer of the next call of `command` waits; the returned function lets it through.
  hold(command: KeyCommand): () => void;
}

export function createFakeKeyring(stored: string | null = null): FakeKeyring {
  const failing = new Map<KeyCommand, string>();
  const held = new Map<KeyCommand, Promise<void>>();
  const keyring: FakeKeyring = {
    stored,
    handlers: {} as FakeKeyring["handlers"],
    fail: (command, message = "Cannot autolaunch D-Bus without X11 $DISPLAY") => failing.set(command, message),
    hold(command) {
      let release!: () => void;
      held.set(command, new Promise((resolve) => (release = resolve)));
      return () => release();
    },
  };
  // The command does its work when it is called, as the native side does; a held answer
  // only reaches the page later.
  const run = (command: KeyCommand, body: (args: Record<string, unknown>) => unknown): FakeHandler =>
    async (args) => {
      const failure = failing.get(command);
      const answer = failure === undefined ? body((args ?? {}) as Record<string, unknown>) : undefined;
      const wait = held.get(command);
      held.delete(command);
      if (wait) await wait;
      if (failure !== undefined) throw failure;
      return answer;
    };
  keyring.handlers = {
    get_api_key: run("get_api_key", () => keyring.stored),
    store_api_key: run("store_api_key", (args) => {
      keyring.stored = args.key as string;
      return null;
    }),
    clear_api_key: run("clear_api_key", () => {
      keyring.stored = null;
      return null;
    }),
  };
  return keyring;
}
