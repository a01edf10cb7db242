import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "@/i18n";
import { type ApiStandIn, type StandInPage, installStandInTransport } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import {
  JSON_BODY_LIMIT,
  api_fetch,
  ask_app_version,
  looks_like_api_key,
  on_current_key_rejected,
  read_api_error,
  read_json,
  set_current_api_key,
} from "./api-client";
import { installAccountStandIn } from "./test-stand-in";
import { shown } from "@/test/shown";

const KEY_A = `kv_${"a".repeat(44)}`;
const KEY_B = `kv_${"b".repeat(44)}`;

const standIn = installAccountStandIn({ accounts: [{ id: "a", key: KEY_A }, { id: "b", key: KEY_B }] });
let server: ApiStandIn;
let page: StandInPage;

beforeEach(() => {
  server = standIn.server;
  page = installStandInTransport(server);
  on_current_key_rejected(null);
});

const lastRequest = () => server.journal().at(-1)!;

describe("api_fetch", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("carries the explicit key, else the current key, else none, over the caller's headers in any letter case", async () => {
    await api_fetch("/v1/pricing");
    expect(lastRequest().headers).not.toHaveProperty("x-korvane-api-key");

    set_current_api_key(KEY_A);
    await api_fetch("/v1/pricing", { headers: { "x-KORVANE-api-key": "kv_caller", Accept: "application/json" } });
    expect(lastRequest().headers["x-korvane-api-key"]).toBe(KEY_A);
    expect(lastRequest().headers.accept).toBe("application/json");

    await api_fetch("/v1/pricing", {}, KEY_B);
    expect(lastRequest().headers["x-korvane-api-key"]).toBe(KEY_B);

    // Without a key of its own, a caller's header passes as it is.
    set_current_api_key(null);
    await api_fetch("/v1/pricing", { headers: { "X-Korvane-Api-Key": KEY_B } });
    expect(lastRequest().headers["x-korvane-api-key"]).toBe(KEY_B);
  });

  it("sends no version until the app has answered, then the app's version in place of the caller's", async () => {
    let answer!: (version: string) => void;
    page.fake.setHandler("plugin:app|version", () => new Promise((resolve) => (answer = resolve)));
    ask_app_version();
    await api_fetch("/v1/pricing", { headers: { "X-App-Version": "0.0.1" } });
    expect(lastRequest().headers["x-app-version"]).toBe("0.0.1");
    answer("2.3.4");
    await until(async () => {
      await api_fetch("/v1/pricing", { headers: { "x-app-version": "0.0.1" } });
      expect(lastRequest().headers["x-app-version"]).toBe("2.3.4");
    });
  });

  it("a failed version question is ignored", async () => {
    page.fake.setHandler("plugin:app|version", () => Promise.reject("no app plugin"));
    ask_app_version();
    const response = await api_fetch("/v1/pricing");
    expect(response.status).toBe(200);
    expect(lastRequest().headers).not.toHaveProperty("x-app-version");
  });

  it("asks for the base once; requests made before the answer wait for it", async () => {
    let answer!: (base: string) => void;
    page.fake.setHandler("interface_api_base", () => new Promise((resolve) => (answer = resolve)));
    const early = [api_fetch("/status"), api_fetch("/v1/pricing")];
    await until(() => expect(page.fake.callsTo("interface_api_base")).toHaveLength(1));
    answer(server.origin);
    const statuses = (await Promise.all(early)).map((r) => r.status);
    await api_fetch("/status");
    expect(statuses).toEqual([200, 200]);
    expect(page.fake.callsTo("interface_api_base")).toHaveLength(1);
  });

  it("passes method and body, answers any status with the body unread, and rejects without an answer", async () => {
    server.patchScenario({ routes: { "POST /v1/enhance": { status: 418, json: { error: "teapot" } }, "/gone": "reset" } });
    const response = await api_fetch("/v1/enhance", { method: "POST", body: "{}" }, KEY_A);
    expect(response.status).toBe(418);
    expect(lastRequest()).toMatchObject({ method: "POST", bodyLength: 2 });
    expect(response.bodyUsed).toBe(false);
    await expect(response.json()).resolves.toEqual({ error: "teapot" });
    await expect(api_fetch("/gone")).rejects.toMatch(/^connect: /);
  });

  it("an abort rejects with Request cancelled", async () => {
    server.patchScenario({ routes: { "/v1/me": "hang" } });
    const controller = new AbortController();
    const pending = api_fetch("/v1/me", { signal: controller.signal }, KEY_A);
    await until(() => expect(lastRequest()?.path).toBe("/v1/me"));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ message: "Request cancelled" });
  });

  it('reports "invalid_api_key" only for a request that carried the current key, while it is current', async () => {
    const rejected = vi.fn();
    on_current_key_rejected(rejected);
    server.revoke(KEY_A);

    // An explicit key, or no key at all, says nothing about the current key.
    set_current_api_key(KEY_A);
    await api_fetch("/v1/me", {}, KEY_A);
    set_current_api_key(null);
    await api_fetch("/v1/me");
    expect(rejected).not.toHaveBeenCalled();

    // The current key, still current when the answer comes: reported, and the caller still
    // reads the whole body.
    set_current_api_key(KEY_A);
    const response = await api_fetch("/v1/me");
    expect(rejected).toHaveBeenCalledTimes(1);
    await expect(response.json()).resolves.toMatchObject({ code: "invalid_api_key" });

    // The key changed while the request was under way.
    const release = page.http.hold(({ key }) => key === KEY_A);
    const late = api_fetch("/v1/me");
    await until(() => expect(page.fake.callsTo("plugin:http|fetch_send")).toHaveLength(4));
    set_current_api_key(KEY_B);
    release();
    expect((await late).status).toBe(401);
    expect(rejected).toHaveBeenCalledTimes(1);
  });
});

describe("reading answers", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("reads an error body into its message and code", async () => {
    await applyLanguage("en");
    const cases: [body: string, status: number, expected: { message: string; code?: string }][] = [
      ['{"error":"invalid API key","message":"revoked","code":"invalid_api_key"}', 401, { message: "invalid API key: revoked", code: "invalid_api_key" }],
      ['{"error":"too many attempts","code":"rate_limited"}', 429, { message: "too many attempts", code: "rate_limited" }],
      ['{"error":"boom","message":""}', 500, { message: "boom" }],
      ['{"error":"","code":"x"}', 400, { message: "request failed with status 400" }],
      ['{"message":"no error field","code":"x"}', 502, { message: "request failed with status 502" }],
      ["<html>Bad gateway</html>", 502, { message: "request failed with status 502" }],
      ["", 503, { message: "request failed with status 503" }],
    ];
    for (const [body, status, expected] of cases) {
      const { message, ...rest } = await read_api_error(new Response(body, { status }));
      expect({ message: shown(message), ...rest }, body).toEqual(expected);
    }
  });

  it(`refuses a JSON answer over ${JSON_BODY_LIMIT / 1024 / 1024} MiB and stops its transfer`, async () => {
    server.patchScenario({
      routes: {
        "/declared": { bytes: JSON_BODY_LIMIT + 1, fill: " " },
        "/undeclared": { bytes: JSON_BODY_LIMIT + 4096, fill: " ", contentLength: false },
        "/exact": { body: `"${"x".repeat(JSON_BODY_LIMIT - 2)}"` },
      },
    });
    for (const path of ["/declared", "/undeclared"]) {
      const refusal = await read_json(await api_fetch(path)).then(() => null, (error: Error) => shown(error.message));
      expect(refusal, path).toBe("The server's answer was larger than 8 MiB.");
      expect(page.http.openBodies()).toBe(0);
    }
    await expect(read_json(await api_fetch("/exact"))).resolves.toHaveLength(JSON_BODY_LIMIT - 2);
  });

  it("knows the shape of an API key", () => {
    const cases: [text: string, ok: boolean][] = [
      [`kv_${"A".repeat(40)}`, true],
      [`kv_${"a1_-".repeat(15)}`, true],
      [`  kv_${"A".repeat(60)}\n`, true],
      [`kv_${"A".repeat(39)}`, false],
      [`kv_${"A".repeat(61)}`, false],
      [`kv_${"A".repeat(20)} ${"A".repeat(20)}`, false],
      [`KV_${"A".repeat(40)}`, false],
      [`kv-${"A".repeat(40)}`, false],
      [`kv_${"A".repeat(39)}é`, false],
      ["", false],
    ];
    for (const [text, ok] of cases) expect(looks_like_api_key(text), text).toBe(ok);
  });
});
