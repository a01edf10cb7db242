import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_KEY, DEFAULT_PAIRING_CODE } from "../../../tests/fixtures/api-server/main.mjs";
import { interface_api_base } from "@/platform/commands";
import { fetch } from "@/platform/http";
import { type ApiStandIn, installApiStandIn } from "./api-stand-in";

let server: ApiStandIn | undefined;
afterEach(async () => {
  await server?.close();
  server = undefined;
});

describe("the stand-in API server behind the HTTP plugin", () => {
  it("answers the page's fetch with the stand-in's state and journal", async () => {
    ({ server } = await installApiStandIn());
    const base = await interface_api_base();
    expect(base).toBe(server.origin);

    const me = await fetch(`${base}/v1/me`, { headers: { "X-Korvane-Api-Key": DEFAULT_KEY } });
    expect(me.status).toBe(200);
    expect(await me.json()).toMatchObject({ credits_remaining: expect.any(Number) });

    const anonymous = await fetch(`${base}/v1/me`);
    expect(anonymous.status).toBe(401);
    expect(await anonymous.json()).toMatchObject({ code: "invalid_api_key" });

    const claim = await fetch(`${base}/v1/pairing/claim`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: DEFAULT_PAIRING_CODE }),
    });
    expect(claim.status).toBe(200);
    expect(await claim.json()).toHaveProperty("api_key");

    const journal = server.journal();
    expect(journal.map((r) => `${r.method} ${r.path} ${r.status}`)).toEqual([
      "GET /v1/me 200",
      "GET /v1/me 401",
      "POST /v1/pairing/claim 200",
    ]);
    expect(journal[0].headers["x-korvane-api-key"]).toBe(DEFAULT_KEY);
    expect(journal[2].body).toBe(JSON.stringify({ code: DEFAULT_PAIRING_CODE }));
  });

  it("refuses every other origin with the scope's text, also as a redirect target", async () => {
    ({ server } = await installApiStandIn({
      routes: { "GET /elsewhere": { redirect: "http://127.0.0.1:9/x" } },
    }));
    await expect(fetch("http://127.0.0.1:9/v1/me")).rejects.toBe(
      "url not allowed on the configured scope: http://127.0.0.1:9/v1/me",
    );
    await expect(fetch("https://api.korvane.com/v1/me")).rejects.toMatch(/^url not allowed on the configured scope/);
    await expect(fetch(`${server.origin}/elsewhere`)).rejects.toBe(
      "url not allowed on the configured scope: http://127.0.0.1:9/x",
    );
    expect(server.journal().map((r) => r.path)).toEqual(["/elsewhere"]);
  });

  it("cancels a request whose answer never comes", async () => {
    ({ server } = await installApiStandIn({ routes: { "GET /status": "hang" } }));
    const abort = new AbortController();
    const pending = fetch(`${server.origin}/status`, { signal: abort.signal });
    await expect.poll(() => server?.journal().length).toBe(1);
    abort.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});
