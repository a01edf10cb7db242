import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountRequiredStore } from "@/notifications";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import {
  type CloudModel,
  type CloudParameter,
  type CloudSeam,
  CloudSeamContext,
  NO_CLOUD,
  type ToolJobRequest,
} from "./cloud-seam";
import { CpuUnsupportedPanel, fetch_cpu_status, useCpuStatus } from "./cpu-status";
import { localized_label } from "./localized-label";
import { run_cloud_tool } from "./run-cloud-tool";
import { useToolEngine } from "./tool-engine";
import { CloudModelPicker, CloudParametersForm, ToolEngineToggle, parameter_control } from "./tool-engine-controls";

const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);

const model = (id: string, tool: string, extra: Partial<CloudModel["capabilities"]> = {}): CloudModel => ({
  id,
  displayName: `Model ${id}`,
  capabilities: { tool, ...extra },
});

const CATALOGUE: CloudModel[] = [
  model("up-1", "upscale"),
  model("cut-1", "background-removal", { downscalesOutput: true }),
  model("up-2", "upscale"),
];

function seam(overrides: Partial<CloudSeam> = {}): CloudSeam {
  return { ...NO_CLOUD, usePricingModels: () => CATALOGUE, ...overrides };
}

function withSeam(value: CloudSeam) {
  return ({ children }: { children: ReactNode }) => (
    <WithEnglish>
      <CloudSeamContext.Provider value={value}>{children}</CloudSeamContext.Provider>
    </WithEnglish>
  );
}

beforeEach(() => {
  installFakeTransport();
  useSettingsStore.setState({ toolCloudModels: {} });
  useAccountRequiredStore.setState({ accountRequired: false });
});

describe("useToolEngine", () => {
  it("runs locally with a stored id the catalogue does not list for the tool, or with no catalogue", () => {
    const cases: [Record<string, string | null>, readonly CloudModel[] | null, string][] = [
      [{}, CATALOGUE, "local"],
      [{ upscale: "gone" }, CATALOGUE, "local"],
      [{ upscale: "cut-1" }, CATALOGUE, "local"],
      [{ upscale: "up-2" }, null, "local"],
      [{ upscale: "up-2" }, CATALOGUE, "cloud"],
    ];
    for (const [stored, models, mode] of cases) {
      useSettingsStore.setState({ toolCloudModels: stored });
      const { result, unmount } = renderHook(() => useToolEngine("upscale"), {
        wrapper: withSeam(seam({ usePricingModels: () => models })),
      });
      expect([stored, result.current.mode, result.current.cloudModelId]).toEqual([
        stored,
        mode,
        mode === "cloud" ? "up-2" : null,
      ]);
      expect(result.current.cloudModels.map((m) => m.id)).toEqual(models ? ["up-1", "up-2"] : []);
      unmount();
    }
  });

  it("switches to the first cloud model, empties the params on every choice, and back to local", () => {
    const { result } = renderHook(() => useToolEngine("upscale"), { wrapper: withSeam(seam()) });
    act(() => result.current.setMode("cloud"));
    expect(useSettingsStore.getState().toolCloudModels.upscale).toBe("up-1");
    expect(result.current.runningInCloud).toBe(true);

    act(() => result.current.setParam("scale", "4"));
    expect(result.current.params).toEqual({ scale: "4" });
    act(() => result.current.selectCloudModel("up-2"));
    expect([result.current.cloudModel?.id, result.current.params]).toEqual(["up-2", {}]);

    act(() => result.current.setParam("scale", "2"));
    act(() => result.current.setMode("local"));
    expect(useSettingsStore.getState().toolCloudModels.upscale).toBeNull();
    expect([result.current.mode, result.current.params]).toEqual(["local", {}]);
  });

  it("stays local when asked for the cloud without a cloud model", () => {
    const { result } = renderHook(() => useToolEngine("depth"), { wrapper: withSeam(seam()) });
    act(() => result.current.setMode("cloud"));
    expect(result.current.mode).toBe("local");
    expect(useSettingsStore.getState().toolCloudModels).toEqual({});
  });

  it("needs an account only in the cloud, when the server asks for one and none is connected", () => {
    const cases: [boolean, boolean, string, boolean][] = [
      [true, true, "disconnected", true],
      [true, true, "connecting", true],
      [true, true, "connected", false],
      [true, false, "disconnected", false],
      [false, true, "disconnected", false],
    ];
    for (const [cloud, required, status, needs] of cases) {
      useSettingsStore.setState({ toolCloudModels: cloud ? { upscale: "up-1" } : {} });
      useAccountRequiredStore.setState({ accountRequired: required });
      const { result, unmount } = renderHook(() => useToolEngine("upscale"), {
        wrapper: withSeam(seam({ useAccountStatus: () => status })),
      });
      expect([cloud, required, status, result.current.needsAccount]).toEqual([cloud, required, status, needs]);
      unmount();
    }
  });
});

describe("ToolEngineToggle", () => {
  const toggle = (props: Partial<Parameters<typeof ToolEngineToggle>[0]> = {}, value = seam()) => {
    const onModeChange = vi.fn();
    const Wrapper = withSeam(value);
    render(
      <Wrapper>
        <ToolEngineToggle tool="upscale" mode="local" onModeChange={onModeChange} {...props} />
      </Wrapper>,
    );
    return onModeChange;
  };
  const item = (key: string) => screen.getByRole("radio", { name: t(key) });

  it("renders nothing for a tool without a cloud model", () => {
    toggle({ tool: "depth" });
    expect(document.querySelector('[data-slot="tool-engine-toggle"]')).toBeNull();
    toggle({}, NO_CLOUD);
    expect(document.querySelector('[data-slot="tool-engine-toggle"]')).toBeNull();
  });

  it("changes the mode only on the other item, with the mode's hint under it", () => {
    const onModeChange = toggle();
    expect(screen.getByText(t("toolEngine.localHint"))).toBeTruthy();
    fireEvent.click(item("toolEngine.local"));
    expect(onModeChange).not.toHaveBeenCalled();
    fireEvent.click(item("toolEngine.cloud"));
    expect(onModeChange).toHaveBeenCalledWith("cloud");
  });

  it("shows the upload notice in the cloud and disables what it must", () => {
    toggle({ mode: "cloud", localUnavailable: true });
    expect(screen.getByText(t("toolEngine.cloudUploadsNotice"))).toBeTruthy();
    expect((item("toolEngine.local") as HTMLButtonElement).disabled).toBe(true);
    expect((item("toolEngine.cloud") as HTMLButtonElement).disabled).toBe(false);
  });

  it("is wholly disabled while the view runs", () => {
    toggle({ disabled: true });
    expect((item("toolEngine.local") as HTMLButtonElement).disabled).toBe(true);
    expect((item("toolEngine.cloud") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("CloudModelPicker", () => {
  it("marks the chosen model, estimates credits with the params and warns of a smaller result", () => {
    const estimate = vi.fn((_models, id: string) => ({ "up-1": 12, "up-3": 1 })[id] ?? null);
    const onSelect = vi.fn();
    const Wrapper = withSeam(
      seam({
        estimateImageCredits: estimate,
        ModelBadges: ({ modelId }) => <span>badges of {modelId}</span>,
        ModelDescription: ({ modelId }) => <span>about {modelId}</span>,
        usePricingModels: () => [...CATALOGUE, model("up-3", "upscale", { downscalesOutput: true })],
      }),
    );
    const { rerender } = render(
      <Wrapper>
        <CloudModelPicker tool="upscale" selectedId="up-1" onSelect={onSelect} params={{ scale: "2" }} inputMegapixels={2.5} />
      </Wrapper>,
    );
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false", "false"]);
    const credits = buttons.map((b) => b.querySelector("[data-slot=cloud-model-credits]")?.textContent ?? null);
    expect(credits).toEqual(["12 credits", null, "1 credit"]);
    expect(screen.getByText("badges of up-2")).toBeTruthy();
    expect(screen.getByText("about up-3")).toBeTruthy();
    expect(estimate).toHaveBeenCalledWith(expect.any(Array), "up-1", "", "", { scale: "2" }, 2.5);
    expect(screen.queryByText(t("toolEngine.mayDownscale"))).toBeNull();

    fireEvent.click(buttons[2]);
    expect(onSelect).toHaveBeenCalledWith("up-3");
    rerender(
      <Wrapper>
        <CloudModelPicker tool="upscale" selectedId="up-3" onSelect={onSelect} params={{}} />
      </Wrapper>,
    );
    expect(screen.getByText(t("toolEngine.mayDownscale"))).toBeTruthy();
  });
});

describe("cloud parameters", () => {
  it("picks the label by language, base language, English, any text, then the fallback", () => {
    const cases: [Record<string, string> | null, string, string][] = [
      [null, "fa", "fallback"],
      [{}, "fa", "fallback"],
      [{ "pt-BR": "Escala BR", pt: "Escala", en: "Scale" }, "pt-BR", "Escala BR"],
      [{ pt: "Escala", en: "Scale" }, "pt-BR", "Escala"],
      [{ en: "Scale", de: "Maßstab" }, "fa", "Scale"],
      [{ de: "", fr: "Échelle" }, "fa", "Échelle"],
      [{ de: "" }, "fa", "fallback"],
    ];
    for (const [labels, language, text] of cases) {
      expect([labels, language, localized_label(labels, language, "fallback")]).toEqual([labels, language, text]);
    }
  });

  it("uses a slider for an option-less parameter with a range, else a select", () => {
    const cases: [Partial<CloudParameter>, "slider" | "select"][] = [
      [{ min: 1, max: 4 }, "slider"],
      [{ max: 4 }, "slider"],
      [{ min: -2 }, "slider"],
      [{ min: 4, max: 4 }, "select"],
      [{ min: 5, max: 1 }, "select"],
      [{}, "select"],
      [{ min: 1, max: 4, options: [] }, "slider"],
      [{ min: 1, max: 4, options: [{ value: "a" }] }, "select"],
    ];
    for (const [fields, control] of cases) {
      expect([fields, parameter_control({ id: "p", ...fields })]).toEqual([fields, control]);
    }
  });

  it("prints a slider's value, falls back to the default and stores changes as decimal text", () => {
    const onChange = vi.fn();
    const parameters: CloudParameter[] = [
      { id: "strength", labels: { en: "Strength" }, min: 0, max: 10, step: 0.5, default: 3 },
      { id: "style", labels: { fr: "Style FR" }, default: "b", options: [{ value: "a" }, { value: "b", labels: { en: "Bee" } }] },
    ];
    const { rerender } = render(
      <WithEnglish>
        <CloudParametersForm parameters={parameters} values={{}} onChange={onChange} />
      </WithEnglish>,
    );
    expect(screen.getByText("Strength")).toBeTruthy();
    expect(screen.getByText("3")).toBeTruthy();
    expect(screen.getByText("Style FR")).toBeTruthy();
    expect(screen.getByRole("combobox").textContent).toContain("Bee");
    const thumb = screen.getByRole("slider");
    fireEvent.keyDown(thumb, { key: "ArrowRight" });
    expect(onChange).toHaveBeenLastCalledWith("strength", "3.5");

    rerender(
      <WithEnglish>
        <CloudParametersForm parameters={parameters} values={{ strength: "7" }} onChange={onChange} disabled />
      </WithEnglish>,
    );
    expect(screen.getByText("7")).toBeTruthy();
    expect(screen.getByRole("slider").getAttribute("aria-valuenow")).toBe("7");
  });

  it("draws nothing for a model without parameters", () => {
    render(<CloudParametersForm parameters={[]} values={{}} onChange={() => undefined} />);
    render(<CloudParametersForm parameters={undefined} values={{}} onChange={() => undefined} />);
    expect(document.querySelector('[data-slot="cloud-parameters-form"]')).toBeNull();
  });
});

describe("cloud runs and the processor", () => {
  it("runs a cloud tool as a server job with a fresh id and answers its file", async () => {
    const result = new File(["x"], "out.png", { type: "image/png" });
    const runToolJob = vi.fn(async (_request: ToolJobRequest) => ({ file: result, interactionId: "i-1" }));
    const source = new File(["s"], "in.png", { type: "image/png" });
    const limits = { tool: "upscale", maxInputMegapixels: 16, maxInputBytes: 1000 };
    const run = { source, modelId: "up-1", params: { scale: "2" }, limits };
    expect(await run_cloud_tool(runToolJob, run)).toBe(result);
    await run_cloud_tool(runToolJob, { ...run, prompt: "car" });
    const [first, second] = runToolJob.mock.calls.map(([request]) => request);
    expect(first).toEqual({ jobId: expect.stringMatching(/^[0-9a-f-]{36}$/), model: "up-1", source, params: { scale: "2" }, limits });
    expect(second).toMatchObject({ prompt: "car" });
    expect(first.jobId).not.toBe(second.jobId);

    const failure = { message: "nope", code: "insufficient_credits" };
    await expect(run_cloud_tool(() => Promise.reject(failure), run)).rejects.toBe(failure);
  });

  it("counts a failed processor check as supported, and holds null until the answer", async () => {
    installFakeTransport({ cpu_status: () => Promise.reject("Command cpu_status not found") });
    expect(await fetch_cpu_status()).toEqual({ supported: true, unsupportedReason: null });

    const answer = deferred<unknown>();
    installFakeTransport({ cpu_status: () => answer.promise });
    const hook = renderHook(() => useCpuStatus());
    expect(hook.result.current).toBeNull();
    await act(async () => answer.resolve({ supported: false, unsupportedReason: "no_avx2" }));
    expect(hook.result.current).toEqual({ supported: false, unsupportedReason: "no_avx2" });

    installFakeTransport({ cpu_status: () => ({ supported: false, unsupportedReason: "not_x86" }) });
    const live = renderHook(() => useCpuStatus());
    await act(async () => undefined);
    expect(live.result.current).toEqual({ supported: false, unsupportedReason: "not_x86" });
  });

  it("explains the processor by its reason and offers the cloud only with a handler", () => {
    const cases: [string | null, string][] = [
      ["no_avx2", "cpuSettings.noAvx2"],
      ["not_x86", "cpuSettings.notX86"],
      [null, "cpuSettings.noAvx2"],
    ];
    for (const [reason, key] of cases) {
      const { unmount } = render(
        <WithEnglish>
          <CpuUnsupportedPanel status={{ supported: false, unsupportedReason: reason as "no_avx2" }} />
        </WithEnglish>,
      );
      expect(screen.getByText(t("cpuSettings.label"))).toBeTruthy();
      expect(screen.getByText(t(key))).toBeTruthy();
      expect(screen.queryByRole("button")).toBeNull();
      unmount();
    }
    const onUseCloud = vi.fn();
    render(
      <WithEnglish>
        <CpuUnsupportedPanel status={{ supported: false, unsupportedReason: "no_avx2" }} onUseCloud={onUseCloud} />
      </WithEnglish>,
    );
    fireEvent.click(screen.getByRole("button", { name: t("toolEngine.useCloudInstead") }));
    expect(onUseCloud).toHaveBeenCalledOnce();
  });
});
