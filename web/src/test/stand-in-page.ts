// The stand-in API server behind the page's transport, for tests of the interface's server
// calls: the HTTP plugin answered through Node's fetch (only the stand-in's origin is in
// scope), the keyring in memory, the API base and the app version answered as the program
// answers them.

import { type ApiStandIn, startApiServer } from "../../../tests/fixtures/api-server/main.mjs";
import { type FakeKeyring, createFakeKeyring } from "@/platform/testing/fake-keyring";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type NodeHttpPlugin, nodeHttpPlugin } from "./api-stand-in";

export { startApiServer, type ApiStandIn };

export interface StandInPage {
  fake: FakeTransport;
  http: NodeHttpPlugin;
  keyring: FakeKeyring;
}

export const TEST_APP_VERSION = "1.9.5";

export function installStandInTransport(
  server: ApiStandIn,
  options: { storedKey?: string | null; handlers?: Record<string, FakeHandler>; scope?: string[] } = {},
): StandInPage {
  const http = nodeHttpPlugin(options.scope ?? [server.origin]);
  const keyring = createFakeKeyring(options.storedKey ?? null);
  const fake = installFakeTransport({
    ...http.handlers,
    ...keyring.handlers,
    interface_api_base: () => server.origin,
    "plugin:app|version": () => TEST_APP_VERSION,
    log_client_error: () => null,
    ...options.handlers,
  });
  return { fake, http, keyring };
}
