import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The API client answers through a fake fetch; the real error reader and body reader stay.
const fetchMock = vi.hoisted(() => vi.fn<(path: string, init?: RequestInit) => Promise<Response>>());
vi.mock("@/account", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/account")>()),
  api_fetch: fetchMock,
}));

import {
  type PersonalPreset,
  active_personal_instructions,
  normalize_personal_preset,
  personal_preset_selections,
  usePersonalPresetsStore,
} from "./personal-presets-store";

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const refusal = (status: number, code: string) => json(status, { error: "refused", code });

const record = (id: string, modifiers: string[] = [], revision = 1) => ({
  id,
  name: `Name ${id}`,
  description: "",
  base_instruction: `Do ${id}`,
  kind: "preset",
  modifiers: modifiers.map((m) => ({ id: m, name: `Mod ${m}`, instruction: `Also ${m}` })),
  revision,
});
const listOf = (...presets: unknown[]) => json(200, { presets });
const store = () => usePersonalPresetsStore.getState();
const draft = { name: "N", description: "", base_instruction: "I", kind: "preset" as const, modifiers: [] };

beforeEach(() => {
  fetchMock.mockReset();
  store().clearAll();
});
afterEach(() => vi.useRealTimers());

describe("normalize_personal_preset", () => {
  it.each([
    ["an unknown kind", { ...record("a"), kind: "weird" }, { kind: "preset" }],
    ["a project instruction", { ...record("a"), kind: "project_instruction" }, { kind: "project_instruction" }],
    ["missing modifiers", { id: "a", name: "A", base_instruction: "x" }, { modifiers: [], description: "" }],
    ["a modifier without id", { ...record("a"), modifiers: [{ name: "x" }, { id: "m", name: "M", instruction: "i" }] }, { modifiers: [{ id: "m", name: "M", instruction: "i" }] }],
  ])("reads %s", (_, raw, expected) => {
    expect(normalize_personal_preset(raw)).toMatchObject(expected);
  });

  it.each([[null], ["x"], [{ name: "no id" }], [{ id: "" }]])("refuses %j", (raw) => {
    expect(normalize_personal_preset(raw)).toBeNull();
  });
});

describe("fetchAll", () => {
  it("shares one request between callers and ends ready with the list", async () => {
    let answer!: (response: Response) => void;
    fetchMock.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const first = store().fetchAll();
    const second = store().fetchAll();
    expect(store().status).toBe("loading");
    answer(listOf(record("a"), { no: "id" }, record("b")));
    await Promise.all([first, second]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0]?.[0]).toBe("/v1/me/presets");
    expect(store().presets.map((p) => p.id)).toEqual(["a", "b"]);
    expect(store().status).toBe("ready");
  });

  it("gives up after 15 seconds as a network error", async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementationOnce(
      (_, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new Error("Request cancelled")))),
    );
    const running = store().fetchAll();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(store().status).toBe("loading");
    await vi.advanceTimersByTimeAsync(1);
    await running;
    expect(store()).toMatchObject({ status: "error", errorCode: "network_error" });
  });

  it.each([
    ["a refusal", () => Promise.resolve(refusal(401, "invalid_api_key")), "invalid_api_key"],
    ["a refusal without a code", () => Promise.resolve(new Response("oops", { status: 502 })), null],
    ["no answer", () => Promise.reject(new Error("connection refused")), "network_error"],
  ])("records %s", async (_, answer, code) => {
    fetchMock.mockImplementationOnce(answer);
    await store().fetchAll();
    expect(store()).toMatchObject({ status: "error", errorCode: code });
  });

  it("drops active presets and modifiers that were deleted elsewhere", async () => {
    fetchMock.mockResolvedValueOnce(listOf(record("a", ["m1", "m2"]), record("b", ["m3"])));
    await store().fetchAll();
    store().toggleActive("a", true);
    store().toggleActive("b", true);
    store().toggleModifier("a", "m1", true);
    store().toggleModifier("a", "m2", true);
    store().toggleModifier("b", "m3", true);

    fetchMock.mockResolvedValueOnce(listOf(record("a", ["m2"])));
    await store().fetchAll();
    expect(store().activeIds).toEqual(["a"]);
    expect(store().activeModifierIds).toEqual({ a: ["m2"] });
  });
});

describe("saving", () => {
  async function loaded(...presets: ReturnType<typeof record>[]) {
    fetchMock.mockResolvedValueOnce(listOf(...presets));
    await store().fetchAll();
  }
  const sent = (n: number) => {
    const [path, init] = fetchMock.mock.calls[n] ?? [];
    return { path, method: init?.method, body: init?.body ? JSON.parse(String(init.body)) : undefined };
  };

  it("puts a created preset first", async () => {
    await loaded(record("old"));
    fetchMock.mockResolvedValueOnce(json(201, record("new")));
    expect(await store().createPreset(draft)).toBe(true);
    expect(sent(1)).toEqual({ path: "/v1/me/presets", method: "POST", body: draft });
    expect(store().presets.map((p) => p.id)).toEqual(["new", "old"]);
    expect(store().status).toBe("ready");
  });

  it("replaces an updated preset, sending its revision, and forgets its removed modifiers", async () => {
    await loaded(record("a", ["m1", "m2"], 4));
    store().toggleModifier("a", "m1", true);
    store().toggleModifier("a", "m2", true);
    fetchMock.mockResolvedValueOnce(json(200, record("a", ["m2"], 5)));
    expect(await store().updatePreset(store().presets[0] as PersonalPreset, draft)).toBe(true);
    expect(sent(1)).toEqual({ path: "/v1/me/presets/a", method: "PATCH", body: { ...draft, revision: 4 } });
    expect(store().presets[0]?.revision).toBe(5);
    expect(store().activeModifierIds).toEqual({ a: ["m2"] });
  });

  it("reloads the list after a conflict and keeps the conflict code", async () => {
    await loaded(record("a", [], 1));
    fetchMock.mockResolvedValueOnce(refusal(409, "personal_preset_conflict"));
    fetchMock.mockResolvedValueOnce(listOf({ ...record("a", [], 2), name: "Changed elsewhere" }));
    expect(await store().updatePreset(store().presets[0] as PersonalPreset, draft)).toBe(false);
    expect(sent(2).path).toBe("/v1/me/presets");
    expect(store()).toMatchObject({ status: "ready", errorCode: "personal_preset_conflict" });
    expect(store().presets[0]).toMatchObject({ name: "Changed elsewhere", revision: 2 });
  });

  it("escapes the id in the paths it changes", async () => {
    const id = "../pricing?x=1#y";
    await loaded(record(id));
    fetchMock.mockResolvedValueOnce(json(200, record(id, [], 2)));
    await store().updatePreset(store().presets[0] as PersonalPreset, draft);
    fetchMock.mockResolvedValueOnce(new Response(null, { status: 204 }));
    await store().deletePreset(id);
    expect([sent(1).path, sent(2).path]).toEqual(["/v1/me/presets/..%2Fpricing%3Fx%3D1%23y", "/v1/me/presets/..%2Fpricing%3Fx%3D1%23y"]);
  });

  it.each([
    ["create", () => store().createPreset(draft)],
    ["update", () => store().updatePreset(store().presets[0] as PersonalPreset, draft)],
    ["delete", () => store().deletePreset("a")],
  ])("reports a failed %s with its code and changes nothing", async (_, run) => {
    await loaded(record("a"));
    fetchMock.mockResolvedValueOnce(refusal(400, "personal_preset_invalid"));
    expect(await run()).toBe(false);
    expect(store()).toMatchObject({ status: "error", errorCode: "personal_preset_invalid" });
    expect(store().presets.map((p) => p.id)).toEqual(["a"]);
    fetchMock.mockRejectedValueOnce(new Error("offline"));
    expect(await run()).toBe(false);
    expect(store().errorCode).toBe("network_error");
  });

  it("deletes a preset with its active state", async () => {
    await loaded(record("a", ["m"]), record("b"));
    store().toggleActive("a", true);
    store().toggleActive("b", true);
    store().toggleModifier("a", "m", true);
    fetchMock.mockResolvedValueOnce(new Response(null, { status: 204 }));
    expect(await store().deletePreset("a")).toBe(true);
    expect(sent(1)).toMatchObject({ path: "/v1/me/presets/a", method: "DELETE" });
    expect(store()).toMatchObject({ activeIds: ["b"], activeModifierIds: {}, status: "ready" });
  });
});

describe("active selections", () => {
  it("lists the active presets in switch-on order with their modifiers and instructions", () => {
    const presets = [record("a", ["m1", "m2"]), record("b"), record("c")].map((r) => normalize_personal_preset(r) as PersonalPreset);
    usePersonalPresetsStore.setState({ presets });
    store().toggleActive("c", true);
    store().toggleActive("a", true);
    store().toggleActive("a", true);
    store().toggleModifier("a", "m2", true);
    store().toggleModifier("a", "m1", true);
    store().toggleModifier("c", "gone", false);
    expect(personal_preset_selections(store())).toEqual([
      { preset_id: "c", modifier_ids: [] },
      { preset_id: "a", modifier_ids: ["m1", "m2"] },
    ]);
    expect(active_personal_instructions(store())).toEqual([
      { presetId: "c", baseInstruction: "Do c", modifierInstructions: [] },
      { presetId: "a", baseInstruction: "Do a", modifierInstructions: ["Also m1", "Also m2"] },
    ]);
    store().clearActive();
    expect(personal_preset_selections(store())).toEqual([]);
    expect(store().presets).toHaveLength(3);
  });
});
