import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { type ApiStandIn, type StandInPage, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { fetch_account_credits } from "./account-api";
import { reset_account_store, useAccountStore, wait_until_connected } from "./account-store";
import { api_fetch, current_api_key } from "./api-client";
import { link_pricing_catalogue } from "./catalogue-link";
import { installAccountStandIn } from "./test-stand-in";

const KEY_A = `kv_${"a".repeat(44)}`;
const KEY_B = `kv_${"b".repeat(44)}`;
// The right shape, unknown to the server.
const KEY_UNKNOWN = `kv_${"u".repeat(44)}`;
const KEYS = [KEY_A, KEY_B, KEY_UNKNOWN];

const SCENARIO = {
  accounts: [
    {
      id: "a",
      key: KEY_A,
      credits_remaining: 100,
      credits_total: 200,
      usage: [{ model_id: "img-1", modality: "image", operation: "generate", credits_charged_milli: 2500, status: "succeeded", created_at: "2026-01-02T10:00:00Z" }],
    },
    { id: "b", key: KEY_B, credits_remaining: 5, credits_total: 0, expires_at: "2030-01-01T00:00:00Z" },
  ],
};

const standIn = installAccountStandIn(SCENARIO);
let server: ApiStandIn;
let page: StandInPage;
const store = () => useAccountStore.getState();

function install(storedKey: string | null = null) {
  page = installStandInTransport(server, { storedKey });
}

// Requests the stand-in has answered for `path`, with the key each carried.
const requestsTo = (path: string) =>
  server
    .journal()
    .filter((r) => r.path === path && r.outcome === "answered")
    .map((r) => r.headers["x-korvane-api-key"] ?? null);

// Waits until the request held by `hold` has reached the plugin.
async function sentWhileHeld(path: string, key: string) {
  await until(() =>
    expect(
      page.fake.callsTo("plugin:http|fetch").some((c) => {
        const config = (c.args as { clientConfig: { url: string; headers: [string, string][] } }).clientConfig;
        return config.url.endsWith(path) && config.headers.some(([, value]) => value === key);
      }),
    ).toBe(true),
  );
}

async function connected(key: string) {
  await store().connect(key);
  expect(store().status).toBe("connected");
}

beforeEach(() => {
  server = standIn.server;
  install();
});
afterEach(() => {
  // No key ever reaches the app log.
  for (const call of page.fake.calls.filter((c) => c.cmd.startsWith("log_client"))) {
    for (const key of KEYS) expect(JSON.stringify(call.args)).not.toContain(key);
  }
});

describe("account store: the state table", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("restores a stored key: connected with its balance and usage, the key current", async () => {
    install(KEY_A);
    const pricing = vi.fn(async () => {
      // The catalogue is asked for with the restored key, before the server has confirmed it.
      expect(current_api_key()).toBe(KEY_A);
      expect(store().status).toBe("connecting");
    });
    link_pricing_catalogue({ fetchPricing: pricing, useModels: () => null });
    await store().restoreOnStartup();
    expect(store()).toMatchObject({
      status: "connected",
      errorCode: null,
      apiKey: KEY_A,
      credits: { remaining: 100, total: 200, expiresAt: null },
      creditsStale: false,
    });
    expect(pricing).toHaveBeenCalledTimes(1);
    await until(() => expect(store().usage?.totalCreditsCharged).toBe(2.5));
    expect(store().usage?.recent[0]).toMatchObject({ modelId: "img-1", creditsCharged: 2.5, operation: "generate" });
  });

  it("restores nothing without a stored key, and asks the server nothing", async () => {
    await store().restoreOnStartup();
    expect(store().status).toBe("disconnected");
    expect(requestsTo("/v1/me")).toEqual([]);
    expect(current_api_key()).toBeNull();
  });

  it("a stored key the server refuses needs a reconnect, and later requests still carry it", async () => {
    server.revoke(KEY_A);
    install(KEY_A);
    await store().restoreOnStartup();
    expect(store()).toMatchObject({ status: "reauth_required", errorCode: "invalid_api_key", apiKey: null });
    await api_fetch("/v1/pricing");
    expect(requestsTo("/v1/pricing")).toEqual([KEY_A]);
  });

  it("other failures of the restore are errors with the server's code, or none", async () => {
    const cases: [answer: Record<string, unknown>, code: string | null][] = [
      [{ status: 503, error: "busy", code: "server_busy" }, "server_busy"],
      [{ status: 500, body: "<html>oops</html>" }, null],
    ];
    for (const [answer, code] of cases) {
      server.setScenario({ ...SCENARIO, routes: { "GET /v1/me": answer } });
      reset_account_store();
      install(KEY_A);
      await store().restoreOnStartup();
      expect(store(), JSON.stringify(answer)).toMatchObject({ status: "error", errorCode: code, apiKey: null });
      expect(page.keyring.stored).toBe(KEY_A);
    }
  });

  it("connects a key the server accepts: stored, then current, then connected", async () => {
    const release = page.http.hold(({ path }) => path === "/v1/me");
    const connecting = store().connect(KEY_A);
    await sentWhileHeld("/v1/me", KEY_A);
    expect(store().status).toBe("connecting");
    expect(current_api_key()).toBeNull();
    release();
    await connecting;
    expect(store()).toMatchObject({ status: "connected", apiKey: KEY_A, credits: { remaining: 100 } });
    expect(page.keyring.stored).toBe(KEY_A);
    expect(current_api_key()).toBe(KEY_A);
    await until(() => expect(requestsTo("/v1/me/usage")).toEqual([KEY_A]));
  });

  it('a refused new key is an "error", never "reauth_required", and the connected key stays in use', async () => {
    await connected(KEY_A);
    await store().connect(KEY_UNKNOWN);
    expect(store()).toMatchObject({ status: "error", errorCode: "invalid_api_key", apiKey: KEY_A, credits: { remaining: 100 } });
    expect(page.keyring.stored).toBe(KEY_A);
    expect(current_api_key()).toBe(KEY_A);
  });

  it('an "invalid_api_key" answer to the current key moves only "connected" to "reauth_required"', async () => {
    await connected(KEY_A);
    server.revoke(KEY_A);
    await store().refreshCredits();
    expect(store()).toMatchObject({ status: "reauth_required", apiKey: KEY_A, credits: { remaining: 100 } });

    // In another status the same answer changes nothing.
    useAccountStore.setState({ status: "error" });
    await api_fetch("/v1/me");
    expect(store().status).toBe("error");

    // An explicit key's rejection changes nothing either.
    useAccountStore.setState({ status: "connected" });
    expect(await fetch_account_credits(KEY_A)).toEqual({ ok: false, code: "invalid_api_key" });
    expect(store().status).toBe("connected");
  });

  it("disconnects: the key removed from the keyring and from requests", async () => {
    await connected(KEY_A);
    await store().disconnect();
    expect(store()).toMatchObject({ status: "disconnected", apiKey: null, credits: null, usage: null, creditsStale: true });
    expect(page.keyring.stored).toBeNull();
    await api_fetch("/v1/pricing");
    expect(requestsTo("/v1/pricing")).toEqual([null]);
  });

  it("refreshes credits and usage only while connected, and marks the balance stale when it cannot", async () => {
    await store().refreshCredits();
    await store().refreshUsage();
    expect(requestsTo("/v1/me")).toEqual([]);
    expect(requestsTo("/v1/me/usage")).toEqual([]);

    await connected(KEY_B);
    server.patchScenario({ routes: { "GET /v1/me": [{ status: 500 }, "reset"] } });
    await store().refreshCredits();
    expect(store()).toMatchObject({ status: "connected", creditsStale: true, credits: { remaining: 5 } });
    useAccountStore.setState({ creditsStale: false });
    await store().refreshCredits();
    expect(store().creditsStale).toBe(true);
  });

  it("wait_until_connected resolves at once when connected, else at the connection", async () => {
    let done = false;
    const waiting = wait_until_connected().then(() => (done = true));
    useAccountStore.setState({ status: "connecting" });
    useAccountStore.setState({ status: "error" });
    await Promise.resolve();
    expect(done).toBe(false);
    await store().connect(KEY_A);
    await waiting;
    await expect(wait_until_connected()).resolves.toBeUndefined();
  });
});

describe("account store: runs that overlap", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  interface Outcome {
    status: string;
    apiKey: string | null;
    stored: string | null;
    current: string | null;
    remaining: number | null;
  }
  const DISCONNECTED: Outcome = { status: "disconnected", apiKey: null, stored: null, current: null, remaining: null };
  const ON_KEY_B: Outcome = { status: "connected", apiKey: KEY_B, stored: KEY_B, current: KEY_B, remaining: 5 };
  const RACES: { name: string; storedKey?: string; run: () => Promise<void>; outcome: Outcome }[] = [
    {
      name: "a disconnect while a connect waits for the server",
      async run() {
        const release = page.http.hold(({ key }) => key === KEY_A);
        const connecting = store().connect(KEY_A);
        await sentWhileHeld("/v1/me", KEY_A);
        await store().disconnect();
        release();
        await connecting;
      },
      outcome: DISCONNECTED,
    },
    {
      name: "two connects, the older answering last",
      async run() {
        const release = page.http.hold(({ key }) => key === KEY_A);
        const older = store().connect(KEY_A);
        await sentWhileHeld("/v1/me", KEY_A);
        await store().connect(KEY_B);
        release();
        await older;
      },
      outcome: ON_KEY_B,
    },
    {
      name: "a restore whose answer comes after a connect",
      storedKey: KEY_A,
      async run() {
        const release = page.http.hold(({ key }) => key === KEY_A);
        const restoring = store().restoreOnStartup();
        await sentWhileHeld("/v1/me", KEY_A);
        await store().connect(KEY_B);
        release();
        await restoring;
      },
      outcome: ON_KEY_B,
    },
    {
      name: "a restore whose keyring read comes after a connect",
      storedKey: KEY_A,
      async run() {
        const release = page.keyring.hold("get_api_key");
        const restoring = store().restoreOnStartup();
        await store().connect(KEY_B);
        release();
        await restoring;
      },
      outcome: ON_KEY_B,
    },
    {
      name: "a usage answer after a disconnect",
      async run() {
        await connected(KEY_A);
        await until(() => expect(store().usage).not.toBeNull());
        useAccountStore.setState({ usage: null });
        const release = page.http.hold(({ path }) => path === "/v1/me/usage");
        const refreshing = store().refreshUsage();
        await sentWhileHeld("/v1/me/usage", KEY_A);
        await store().disconnect();
        release();
        await refreshing;
      },
      outcome: DISCONNECTED,
    },
    {
      name: "a credits answer after the key changed",
      async run() {
        await connected(KEY_A);
        const release = page.http.hold(({ path, key }) => path === "/v1/me" && key === KEY_A);
        const refreshing = store().refreshCredits();
        await sentWhileHeld("/v1/me", KEY_A);
        await connected(KEY_B);
        release();
        await refreshing;
      },
      outcome: ON_KEY_B,
    },
    {
      name: 'an "invalid_api_key" answer to the earlier key after a new key connected',
      async run() {
        await connected(KEY_A);
        server.revoke(KEY_A);
        const release = page.http.hold(({ path, key }) => path === "/v1/me/usage" && key === KEY_A);
        const refreshing = store().refreshUsage();
        await sentWhileHeld("/v1/me/usage", KEY_A);
        await connected(KEY_B);
        release();
        await refreshing;
      },
      outcome: ON_KEY_B,
    },
  ];

  for (const race of RACES) {
    it(race.name, async () => {
      install(race.storedKey ?? null);
      await race.run();
      expect({
        status: store().status,
        apiKey: store().apiKey,
        stored: page.keyring.stored,
        current: current_api_key(),
        remaining: store().credits?.remaining ?? null,
      }).toEqual(race.outcome);
    });
  }
});

describe("account store: when the server does not answer", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it('a connect without an answer ends in "error" with "network_error", nothing stored', async () => {
    server.patchScenario({ routes: { "/v1/me": "reset" } });
    await store().connect(KEY_A);
    expect(store()).toMatchObject({ status: "error", errorCode: "network_error", apiKey: null });
    expect(page.keyring.stored).toBeNull();
    expect(current_api_key()).toBeNull();
  });

  it("a restore without an answer keeps the key, and runs again once the server is reachable", async () => {
    server.patchScenario({ routes: { "/v1/me": "reset" } });
    install(KEY_A);
    await store().restoreOnStartup();
    expect(store()).toMatchObject({ status: "error", errorCode: "network_error" });
    expect(page.keyring.stored).toBe(KEY_A);
    expect(current_api_key()).toBe(KEY_A);

    server.patchScenario({ routes: null });
    const status = useConnectionStatusStore.getState();
    status.setStatus("disconnected");
    expect(requestsTo("/v1/me")).toHaveLength(0);
    status.setStatus("connected");
    await until(() => expect(store().status).toBe("connected"));
    expect(requestsTo("/v1/me")).toEqual([KEY_A]);
    // Once only.
    status.setStatus("error");
    status.setStatus("connected");
    expect(page.fake.callsTo("get_api_key")).toHaveLength(2);
  });

  it("a restore without an answer is not run again when another run came since", async () => {
    server.patchScenario({ routes: { "/v1/me": ["reset", "real"] } });
    install(KEY_A);
    await store().restoreOnStartup();
    await connected(KEY_B);
    useConnectionStatusStore.getState().setStatus("connected");
    expect(page.fake.callsTo("get_api_key")).toHaveLength(1);
    expect(store().apiKey).toBe(KEY_B);
  });
});

describe("account store: keyring failures", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("a keyring that cannot be read restores nothing", async () => {
    page.keyring.fail("get_api_key", "Cannot create an item in a locked collection");
    await store().restoreOnStartup();
    expect(store().status).toBe("disconnected");
    expect(page.fake.callsTo("log_client_error")[0].args).toEqual({
      context: "account: read key",
      message: "Cannot create an item in a locked collection",
    });
  });

  it("a key that cannot be saved is connected for this run, and the user is told", async () => {
    page.keyring.fail("store_api_key");
    await store().connect(KEY_A);
    expect(store()).toMatchObject({ status: "connected", apiKey: KEY_A, keyringProblem: "not_saved" });
    expect(current_api_key()).toBe(KEY_A);
    expect(page.fake.callsTo("log_client_error")).toHaveLength(1);
  });

  it("a key that cannot be removed stays connected, and the user is told", async () => {
    await connected(KEY_A);
    page.keyring.fail("clear_api_key");
    await store().disconnect();
    expect(store()).toMatchObject({ status: "connected", apiKey: KEY_A, keyringProblem: "not_removed" });
    expect(current_api_key()).toBe(KEY_A);
    expect(page.keyring.stored).toBe(KEY_A);
  });
});

describe("account store: answers that are not what they should be", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it('a balance answer that is no balance ends connect and restore in "error", nothing stored or lost', async () => {
    const second = await startApiServer(SCENARIO);
    try {
      const cases: [name: string, answer: unknown, code: string][] = [
        ["not JSON", { body: "{" }, "server_error"],
        ["credits as text", { json: { credits_remaining: "100", credits_total: 100 } }, "server_error"],
        ["no total", { json: { credits_remaining: 100 } }, "server_error"],
        ["expiry as a number", { json: { credits_remaining: 1, credits_total: 1, expires_at: 5 } }, "server_error"],
        ["a list", { json: [1, 2] }, "server_error"],
        ["over 8 MiB", { bytes: 9 * 1024 * 1024, fill: " " }, "server_error"],
        ["a redirect out of scope", { redirect: second.origin }, "network_error"],
      ];
      for (const [name, answer, code] of cases) {
        server.setScenario({ ...SCENARIO, routes: { "GET /v1/me": answer } });
        reset_account_store();
        install();
        await store().connect(KEY_A);
        expect(store(), name).toMatchObject({ status: "error", errorCode: code, apiKey: null });
        expect(page.keyring.stored, name).toBeNull();

        reset_account_store();
        install(KEY_A);
        await store().restoreOnStartup();
        expect(store(), name).toMatchObject({ status: "error", errorCode: code, apiKey: null });
        expect(page.keyring.stored, name).toBe(KEY_A);
        expect(page.http.openBodies(), name).toBe(0);
      }
      expect(second.journal()).toEqual([]);
    } finally {
      await second.close();
    }
  });

  it("a usage answer of the wrong shape counts as none", async () => {
    const summary = { total_generations: 1, total_credits_charged_milli: 1000, by_model: [] };
    const cases: unknown[] = [
      { json: { summary: {} } },
      { json: { summary: { ...summary, by_model: [{ model_id: 3, generation_count: 1, credits_charged: 1 }] }, usage: [] } },
      { json: { summary, usage: [{ model_id: "m", credits_charged: "1", created_at: "2026-01-01" }] } },
      { json: { summary, usage: {} } },
      { body: "[]" },
      { status: 404 },
    ];
    await connected(KEY_A);
    for (const answer of cases) {
      useAccountStore.setState({ usage: null });
      server.patchScenario({ routes: { "GET /v1/me/usage": answer } });
      await store().refreshUsage();
      expect(store().usage, JSON.stringify(answer)).toBeNull();
    }
    server.patchScenario({ routes: { "GET /v1/me/usage": { json: { summary: { ...summary, total_credits_charged: 7 } } } } });
    await store().refreshUsage();
    expect(store().usage).toEqual({ totalGenerations: 1, totalCreditsCharged: 1, byModel: [], recent: [] });
  });
});
