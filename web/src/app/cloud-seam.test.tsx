// The cloud seam as the application root provides it: the catalogue's models of each tool in
// catalogue order (none without a catalogue), the account's status behind needsAccount, the
// picker's estimate line from the catalogue's prices, and the server tool job through the job
// client against the stand-in API server.

import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_KEY, defaultPricing, toolResultPng } from "../../../tests/fixtures/api-server/main.mjs";
import { type AccountStatus, useAccountStore } from "@/account";
import { install_blob_stream } from "@/generation/blob-stream.test-support";
import { CloudModelPicker, CloudSeamContext, ToolEngineToggle, useToolEngine } from "@/local-ai";
import { useAccountRequiredStore } from "@/notifications";
import { map_pricing_reply, usePricingCatalogStore } from "@/pricing";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS } from "@/test/until";
import { CLOUD_SEAM } from "./cloud-seam";

install_blob_stream();

const CATALOGUE = map_pricing_reply(defaultPricing()).models;
const TOOLS = ["upscale", "background-removal", "depth", "object-mask"];

function Root({ children }: { children: ReactNode }) {
  return (
    <WithEnglish>
      <CloudSeamContext.Provider value={CLOUD_SEAM}>{children}</CloudSeamContext.Provider>
    </WithEnglish>
  );
}

beforeEach(() => {
  installFakeTransport();
  usePricingCatalogStore.setState({ models: CATALOGUE });
  useSettingsStore.setState({ toolCloudModels: {} });
  useAccountRequiredStore.setState({ accountRequired: false });
  useAccountStore.setState({ status: "disconnected" });
});

describe("the seam's catalogue and account", () => {
  it("gives each tool the catalogue's models that serve it, in catalogue order, and none without a catalogue", () => {
    for (const tool of TOOLS) {
      const expected = (defaultPricing().models as { id: string; capabilities?: { tool?: string } }[])
        .filter((m) => m.capabilities?.tool === tool)
        .map((m) => m.id);
      const { result, unmount } = renderHook(() => useToolEngine(tool), { wrapper: Root });
      expect(result.current.cloudModels.map((m) => m.id), tool).toEqual(expected);
      expect(expected.length, tool).toBeGreaterThan(1);
      unmount();
    }
    act(() => {
      usePricingCatalogStore.setState({ models: null });
    });
    const { result } = renderHook(() => useToolEngine("upscale"), { wrapper: Root });
    expect(result.current.cloudModels).toEqual([]);
    const { container } = render(<ToolEngineToggle tool="upscale" mode="local" onModeChange={() => undefined} />, { wrapper: Root });
    expect(container.innerHTML).toBe("");
  });

  it("needs an account in cloud mode where the server requires one and the account is not connected", () => {
    useSettingsStore.setState({ toolCloudModels: { depth: "stand-in/depth" } });
    const statuses: [AccountStatus, boolean, boolean][] = [
      ["connected", true, false],
      ["disconnected", true, true],
      ["connecting", true, true],
      ["error", true, true],
      ["reauth_required", true, true],
      ["disconnected", false, false],
    ];
    for (const [status, required, needs] of statuses) {
      act(() => {
        useAccountStore.setState({ status });
        useAccountRequiredStore.setState({ accountRequired: required });
      });
      const { result, unmount } = renderHook(() => useToolEngine("depth"), { wrapper: Root });
      expect(result.current.mode).toBe("cloud");
      expect(result.current.needsAccount, `${status}, required ${required}`).toBe(needs);
      unmount();
    }
  });
});

describe("the estimate line", () => {
  // Studio Upscale costs 6 credits, 1.5 times that at scale 4; Cloud Upscale 2 credits per
  // output megapixel, at least 4 and at most 64 of them, so only with the source's size.
  it("prices each model with the current params and the source's megapixels", () => {
    const cases: [Record<string, string>, number | undefined, (string | null)[]][] = [
      [{}, 1.5, ["6 credits", "12 credits"]],
      [{ scale: "4" }, 1.5, ["9 credits", "48 credits"]],
      [{}, 0.5, ["6 credits", "8 credits"]],
      [{}, undefined, ["6 credits", null]],
    ];
    for (const [params, megapixels, lines] of cases) {
      const { container, unmount } = render(
        <CloudModelPicker
          tool="upscale"
          selectedId="stand-in/upscale-studio"
          onSelect={() => undefined}
          params={params}
          {...(megapixels === undefined ? {} : { inputMegapixels: megapixels })}
        />,
        { wrapper: Root },
      );
      const shown = [...container.querySelectorAll('[data-slot="cloud-model"]')].map(
        (b) => b.querySelector('[data-slot="cloud-model-credits"]')?.textContent ?? null,
      );
      expect(shown, JSON.stringify([params, megapixels])).toEqual(lines);
      unmount();
    }
  });
});

describe("the seam's tool job", () => {
  let server: ApiStandIn;
  beforeAll(async () => {
    server = await startApiServer({});
  }, SERVER_TEST_TIMEOUT_MS);
  afterAll(() => server.close());

  it(
    "submits through the job client, a retried submit with the same X-Job-Id charged once, and answers the stand-in's image",
    async () => {
      server.setScenario({ jobs: [{ statuses: ["done"] }], routes: { "POST /jobs": [{ reset: true, handled: true }, "real"] } });
      installStandInTransport(server, {});
      await useAccountStore.getState().connect(DEFAULT_KEY);
      const source = new File([new Uint8Array([137, 80, 78, 71, 9, 9])], "photo.png", { type: "image/png" });
      const jobId = crypto.randomUUID();
      const { file } = await CLOUD_SEAM.runToolJob({
        jobId,
        model: "stand-in/depth",
        source,
        params: { detail: "fine" },
        limits: { maxInputBytes: 1_000_000, maxInputMegapixels: null },
      });
      expect(new Uint8Array(await file.arrayBuffer())).toEqual(new Uint8Array(toolResultPng("depth")!));
      const submits = server.journal().filter((r) => r.method === "POST" && r.path === "/jobs");
      expect(submits.map((r) => r.headers["x-job-id"])).toEqual([jobId, jobId]);
      expect(submits[1].multipart!.map((f) => [f.name, f.value ?? f.filename])).toEqual([
        ["model", "stand-in/depth"],
        ["params", '{"detail":"fine"}'],
        ["base_image", "photo.png"],
      ]);
      expect(server.jobs()[jobId]).toMatchObject({ submits: 2, charges: 1 });
    },
    SERVER_TEST_TIMEOUT_MS,
  );
});
