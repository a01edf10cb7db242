// The stand-in API server (tests/fixtures/api-server) for Vitest suites, with the HTTP plugin's
// five commands answered through Node's fetch against it, the way the program answers them:
// each hop of a redirect checked against the URL scope (here: the stand-in's origin only, so a
// test can never reach a real host), the API key header dropped when a redirect leaves the
// origin, cancellation of a pending request or body, and the program's error texts. The
// `interface_api_base` command answers the stand-in's origin, as the program does under
// automation with a test origin.
//
//   const { server, fake } = await installApiStandIn({ accounts: [...] });
//   ... code under test calls the API through @/platform/http ...
//   await server.close();

import { startApiServer, type ApiStandIn } from "../../../tests/fixtures/api-server/main.mjs";
import { base64ToBytes, bytesToBase64 } from "@/platform/base64";
import type { HttpClientConfig } from "@/platform/http";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";

export type { ApiStandIn };

// Node's own fetch, taken before any test can replace the global.
const nodeFetch: typeof fetch = globalThis.fetch.bind(globalThis);

const CREDENTIAL_HEADERS = new Set(["x-korvane-api-key", "authorization", "cookie"]);
const REDIRECTS = new Set([301, 302, 303, 307, 308]);
const MAX_REDIRECTS = 10;

interface Pending {
  config: HttpClientConfig;
  abort: AbortController;
}

interface Body {
  response: Response;
  abort: AbortController;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

// The five plugin commands (and interface_api_base) against the stand-in at `origin`.
export function apiStandInHandlers(origin: string): Record<string, FakeHandler> {
  const requests = new Map<number, Pending>();
  const bodies = new Map<number, Body>();
  let nextRid = 1;
  const inScope = (url: string) => originOf(url) === origin;
  const refuse = (url: string) => `url not allowed on the configured scope: ${url}`;

  async function perform(pending: Pending): Promise<{ response: Response; url: string }> {
    let { method, url } = pending.config;
    let headers = new Headers(pending.config.headers);
    let body: BodyInit | undefined =
      pending.config.data === null ? undefined : (base64ToBytes(pending.config.data) as Uint8Array<ArrayBuffer>);
    for (let hop = 0; ; hop++) {
      if (!inScope(url)) throw refuse(url);
      const response = await nodeFetch(url, { method, headers, body, redirect: "manual", signal: pending.abort.signal });
      const location = response.headers.get("location");
      if (!REDIRECTS.has(response.status) || location === null) return { response, url };
      if (hop >= MAX_REDIRECTS) throw "redirect: too many redirects";
      await response.body?.cancel();
      const next = new URL(location, url).toString();
      if (originOf(next) !== originOf(url)) {
        headers = new Headers([...headers].filter(([name]) => !CREDENTIAL_HEADERS.has(name.toLowerCase())));
      }
      if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === "POST")) {
        method = "GET";
        body = undefined;
        headers.delete("content-type");
        headers.delete("content-length");
      }
      url = next;
    }
  }

  return {
    interface_api_base: () => origin,
    "plugin:http|fetch": (args) => {
      const { clientConfig } = args as { clientConfig: HttpClientConfig };
      if (!inScope(clientConfig.url)) throw refuse(clientConfig.url);
      const rid = nextRid++;
      requests.set(rid, { config: clientConfig, abort: new AbortController() });
      return rid;
    },
    "plugin:http|fetch_send": async (args) => {
      const { rid } = args as { rid: number };
      const pending = requests.get(rid);
      if (!pending) throw `resource id ${rid} is invalid`;
      try {
        const { response, url } = await perform(pending);
        const bodyRid = nextRid++;
        bodies.set(bodyRid, { response, abort: pending.abort });
        return { status: response.status, statusText: response.statusText, url, headers: [...response.headers], rid: bodyRid };
      } catch (error) {
        if (typeof error === "string") throw error;
        if (pending.abort.signal.aborted) throw "request: cancelled";
        throw `request: ${(error as Error).message}`;
      } finally {
        requests.delete(rid);
      }
    },
    "plugin:http|fetch_read_body": async (args) => {
      const { rid } = args as { rid: number };
      const body = bodies.get(rid);
      if (!body) throw `resource id ${rid} is invalid`;
      try {
        return bytesToBase64(new Uint8Array(await body.response.arrayBuffer()));
      } catch (error) {
        if (body.abort.signal.aborted) throw "body: cancelled";
        throw `body: ${(error as Error).message}`;
      } finally {
        bodies.delete(rid);
      }
    },
    "plugin:http|fetch_cancel": (args) => {
      const { rid } = args as { rid: number };
      requests.get(rid)?.abort.abort();
      requests.delete(rid);
      return null;
    },
    "plugin:http|fetch_cancel_body": (args) => {
      const { rid } = args as { rid: number };
      bodies.get(rid)?.abort.abort();
      bodies.delete(rid);
      return null;
    },
  };
}

// Starts a stand-in with `scenario` and installs a fake transport whose HTTP plugin and API
// base answer through it; `handlers` add or replace commands of the transport.
export async function installApiStandIn(
  scenario: Record<string, unknown> = {},
  handlers: Record<string, FakeHandler> = {},
): Promise<{ server: ApiStandIn; fake: FakeTransport }> {
  const server = await startApiServer(scenario);
  const fake = installFakeTransport({ ...apiStandInHandlers(server.origin), ...handlers });
  return { server, fake };
}
