// The HTTP plugin for tests, made with Node's own fetch against a real server (the stand-in API
// server): the five "plugin:http|…" commands as the native plugin answers them. Requests
// outside the allowed origins are refused with the plugin's scope text, redirects are followed
// one hop at a time with the same check, and bodies are answered in pieces of at most 1 MiB,
// then null.

import type { FakeHandler } from "@/platform/testing/fake-transport";

const PIECE_BYTES = 1024 * 1024;
const CREDENTIAL_HEADERS = new Set(["authorization", "cookie", "proxy-authorization", "x-korvane-api-key"]);

interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: string | null;
}

interface Pending {
  config: ClientConfig;
  controller: AbortController;
}

interface Body {
  reader: ReadableStreamDefaultReader<Uint8Array> | null;
  leftover: Uint8Array | null;
  controller: AbortController;
}

export interface NodeHttpPlugin {
  handlers: Record<string, FakeHandler>;
  // Bodies still open (neither read to the end nor cancelled).
  openBodies(): number;
  // The next request that `matches` waits before it is sent, until the returned function is
  // called: how a test makes one answer come later than another.
  hold(matches: (request: { path: string; key: string | null }) => boolean): () => void;
}

function refused(url: string): string {
  return `url not allowed on the configured scope: ${url}`;
}

export function nodeHttpPlugin(allowedOrigins: readonly string[]): NodeHttpPlugin {
  const holds: { matches: Parameters<NodeHttpPlugin["hold"]>[0]; until: Promise<void> }[] = [];
  const requests = new Map<number, Pending>();
  const bodies = new Map<number, Body>();
  let nextRid = 1;
  const allowed = (url: string) => {
    try {
      return allowedOrigins.includes(new URL(url).origin);
    } catch {
      return false;
    }
  };

  async function send(pending: Pending) {
    let { method, url } = pending.config;
    let headers = [...pending.config.headers];
    let body: Uint8Array<ArrayBuffer> | undefined =
      pending.config.data === null ? undefined : Uint8Array.from(Buffer.from(pending.config.data, "base64"));
    for (let hop = 0; ; hop++) {
      let response: Response;
      try {
        response = await fetch(url, { method, headers, body, redirect: "manual", signal: pending.controller.signal });
      } catch (error) {
        if (pending.controller.signal.aborted) throw "request: cancelled";
        throw `connect: ${(error as Error).cause ?? (error as Error).message}`;
      }
      const location = response.headers.get("location");
      if ([301, 302, 303, 307, 308].includes(response.status) && location !== null && hop < 10) {
        await response.body?.cancel();
        const next = new URL(location, url).href;
        if (!allowed(next)) throw refused(next);
        if (new URL(next).origin !== new URL(url).origin) {
          headers = headers.filter(([name]) => !CREDENTIAL_HEADERS.has(name.toLowerCase()));
        }
        if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === "POST")) {
          method = "GET";
          body = undefined;
        }
        url = next;
        continue;
      }
      return { response, url };
    }
  }

  const handlers: Record<string, FakeHandler> = {
    "plugin:http|fetch": (args) => {
      const { clientConfig } = args as { clientConfig: ClientConfig };
      if (!allowed(clientConfig.url)) throw refused(clientConfig.url);
      const rid = nextRid++;
      requests.set(rid, { config: clientConfig, controller: new AbortController() });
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
        const { response, url } = await send(pending);
        const bodyRid = nextRid++;
        bodies.set(bodyRid, { reader: response.body?.getReader() ?? null, leftover: null, controller: pending.controller });
        return {
          status: response.status,
          statusText: response.statusText,
          url,
          headers: [...response.headers.entries()],
          rid: bodyRid,
        };
      } finally {
        requests.delete(rid);
      }
    },
    "plugin:http|fetch_read_body": async (args) => {
      const { rid } = args as { rid: number };
      const open = bodies.get(rid);
      if (!open) throw `resource id ${rid} is invalid`;
      let piece = open.leftover;
      open.leftover = null;
      while (piece === null && open.reader) {
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await open.reader.read();
        } catch (error) {
          bodies.delete(rid);
          throw open.controller.signal.aborted ? "body: cancelled" : `body: ${(error as Error).message}`;
        }
        if (next.done) break;
        if (next.value.length > 0) piece = next.value;
      }
      if (piece === null) {
        bodies.delete(rid);
        return null;
      }
      if (piece.length > PIECE_BYTES) {
        open.leftover = piece.subarray(PIECE_BYTES);
        piece = piece.subarray(0, PIECE_BYTES);
      }
      return Buffer.from(piece).toString("base64");
    },
    "plugin:http|fetch_cancel": (args) => {
      const { rid } = args as { rid: number };
      const pending = requests.get(rid);
      if (!pending) throw `resource id ${rid} is invalid`;
      pending.controller.abort();
      requests.delete(rid);
      return null;
    },
    "plugin:http|fetch_cancel_body": (args) => {
      const { rid } = args as { rid: number };
      const open = bodies.get(rid);
      if (!open) throw `resource id ${rid} is invalid`;
      bodies.delete(rid);
      open.controller.abort();
      open.reader?.cancel().catch(() => undefined);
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
