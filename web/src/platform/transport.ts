// The one road from the page to the native side. Everything in web/src/platform builds on
// `invoke`: the plugin bindings, and commands.ts for the program's own commands; views never
// talk to the transport directly. The real transport is installed at boot; tests install the
// fake one (testing/fake-transport.ts).

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface Transport {
  // Resolves with the command's JSON result or rejects with its error value (a string for
  // every command of this program).
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
}

let current: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  current = transport;
}

export function hasTransport(): boolean {
  return current !== null;
}

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  if (!current) return Promise.reject(new Error(`no transport for command ${cmd}`));
  return current.invoke(cmd, args) as Promise<T>;
}
