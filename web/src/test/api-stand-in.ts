// The stand-in API server (tests/fixtures/api-server) for Vitest suites, and the HTTP plugin's
// five commands answered through Node's fetch against a real server, the way the program
// answers them: each hop of a redirect checked against the URL scope (here: a list of allowed
// origins, by default the stand-in's own, so a test can never reach a real host), credentials
// dropped when a redirect leaves the origin, bodies in pieces of at most 1 MiB and then null,
// cancellation of a pending request or body, and the program's error texts. The
// `interface_api_base` command answers the stand-in's origin, as the program does under
// automation with a test origin.
//
//   const { server, fake } = await installApiStandIn({ accounts: [...] });
//   ... code under test calls the API through @/platform/http ...
//   await server.close();

import { startApiServer, type ApiStandIn } from "../../../tests/fixtures/api-server/main.mjs";
import type { HttpClientConfig } from "@/platform/http";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";

export type { ApiStandIn };

// Node's own fetch, taken before any test can replace the global.
const nodeFetch: typeof fetch = globalThis.fetch.bind(globalThis);

// Credentials that a redirect to another origin must not carry on.
const CREDENTIAL_HEADERS = new Set(["authorization", "cookie", "proxy-authorization", "x-korvane-api-key"]);
// The headers that describe a body; a redirect that turns the request into a GET drops them.
const BODY_HEADERS = ["content-type", "content-length"];
const REDIRECTS = new Set([301, 302, 303, 307, 308]);
const MAX_REDIRECTS = 10;

// The program answers a body in pieces of at most this many bytes, then null. Base64 goes
// through Node's Buffer: the page's encoder over jsdom's atob/btoa is far too slow for a body of
// several MiB.
const PIECE_BYTES = 1024 * 1024;

interface Pending {
  config: HttpClientConfig;
  abort: AbortController;
}

interface Body {
  abort: AbortController;
  reader: ReadableStreamDefaultReader<Uint8Array> | null;
  leftover: Uint8Array | null;
}

export interface NodeHttpPlugin {
  handlers: Record<string, FakeHandler>;
  // Bodies still open (neither read to the end nor cancelled).
  openBodies(): number;
  // The next request that `matches` waits before it is sent, until the returned function is
  // called: how a test makes one answer come later than another.
  hold(matches: (request: { path: string; key: string | null }) => boolean): () => void;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

function refused(url: string): string {
  return `url not allowed on the configured scope: ${url}`;
}

// The five "plugin:http|…" commands, with only `allowedOrigins` in scope.
export function nodeHttpPlugin(allowedOrigins: readonly string[]): NodeHttpPlugin {
  const holds: { matches: Parameters<NodeHttpPlugin["hold"]>[0]; until: Promise<void> }[] = [];
  const requests = new Map<number, Pending>();
  const bodies = new Map<number, Body>();
  let nextRid = 1;
  const inScope = (url: string) => {
    const origin = originOf(url);
    return origin !== null && allowedOrigins.includes(origin);
  };

  async function perform(pending: Pending): Promise<{ response: Response; url: string }> {
    let { method, url } = pending.config;
    let headers = new Headers(pending.config.headers);
    let body: BodyInit | undefined =
      pending.config.data === null ? undefined : Uint8Array.from(Buffer.from(pending.config.data, "base64"));
    for (let hop = 0; ; hop++) {
      if (!inScope(url)) throw refused(url);
      let response: Response;
      try {
        response = await nodeFetch(url, { method, headers, body, redirect: "manual", signal: pending.abort.signal });
      } catch (error) {
        if (pending.abort.signal.aborted) throw "request: cancelled";
        throw `connect: ${(error as Error).cause ?? (error as Error).message}`;
      }
      const location = response.headers.get("location");
      if (!REDIRECTS.has(response.status) || location === null) return { response, url };
      await response.body?.cancel();
      if (hop >= MAX_REDIRECTS) throw "redirect: too many redirects";
      const next = new URL(location, url).toString();
      if (originOf(next) !== originOf(url)) {
        headers = new Headers([...headers].filter(([name]) => !CREDENTIAL_HEADERS.has(name.toLowerCase())));
      }
      if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === "POST")) {
        method = "GET";
        body = undefined;
        for (const name of BODY_HEADERS) headers.delete(name);
      }
      url = next;
    }
  }

  const handlers: Record<string, FakeHandler> = {
    "plugin:http|fetch": (args) => {
      const { clientConfig } = args as { clientConfig: HttpClientConfig };
      if (!inScope(clientConfig.url)) throw refused(clientConfig.url);
      const rid = nextRid++;
      requests.set(rid, { config: clientConfig, abort: new AbortController() });
      return rid;
    },
    "plugin:http|fetch_send": async (args) => {
      const { rid } = args as { rid: number };
      const pending = requests.get(rid);
      if (!pending) throw `resource id ${rid} is invalid`;
      const { url: target, headers } = pending.config;
      const key = headers.find(([name]) => name.toLowerCase() === "x-korvane-api-key")?.[1] ?? null;
      const held = holds.findIndex((h) => h.matches({ path: new URL(target).pathname, key }));
      if (held >= 0) await holds.splice(held, 1)[0].until;
      try {
        const { response, url } = await perform(pending);
        const bodyRid = nextRid++;
        bodies.set(bodyRid, { abort: pending.abort, reader: response.body?.getReader() ?? null, leftover: null });
        return { status: response.status, statusText: response.statusText, url, headers: [...response.headers], rid: bodyRid };
      } finally {
        requests.delete(rid);
      }
    },
    "plugin:http|fetch_read_body": async (args) => {
      const { rid } = args as { rid: number };
      const body = bodies.get(rid);
      if (!body) throw `resource id ${rid} is invalid`;
      let piece = body.leftover;
      body.leftover = null;
      while (piece === null && body.reader) {
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await body.reader.read();
        } catch (error) {
          bodies.delete(rid);
          throw body.abort.signal.aborted ? "body: cancelled" : `body: ${(error as Error).message}`;
        }
        if (next.done) break;
        if (next.value.length > 0) piece = next.value;
      }
      if (piece === null) {
        bodies.delete(rid);
        return null;
      }
      if (piece.length > PIECE_BYTES) {
        body.leftover = piece.subarray(PIECE_BYTES);
        piece = piece.subarray(0, PIECE_BYTES);
      }
      return Buffer.from(piece).toString("base64");
    },
    "plugin:http|fetch_cancel": (args) => {
      const { rid } = args as { rid: number };
      const pending = requests.get(rid);
      if (!pending) throw `resource id ${rid} is invalid`;
      pending.abort.abort();
      requests.delete(rid);
      return null;
    },
    "plugin:http|fetch_cancel_body": (args) => {
      const { rid } = args as { rid: number };
      const body = bodies.get(rid);
      if (!body) throw `resource id ${rid} is invalid`;
      bodies.delete(rid);
      body.abort.abort();
      body.reader?.cancel().catch(() => undefined);
      return null;
    },
  };

  return {
    handlers,
    openBodies: () => bodies.size,
    hold(matches) {
      let release!: () => void;
      holds.push({ matches, until: new Promise((resolve) => (release = resolve)) });
      return () => release();
    },
  };
}

// The five plugin commands (and interface_api_base) against the stand-in at `origin`.
export function apiStandInHandlers(origin: string): Record<string, FakeHandler> {
  return { interface_api_base: () => origin, ...nodeHttpPlugin([origin]).handlers };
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
