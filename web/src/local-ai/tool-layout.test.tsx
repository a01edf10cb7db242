import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAccountRequiredStore } from "@/notifications";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { type CloudModel, type CloudSeam, CloudSeamContext, NO_CLOUD } from "./cloud-seam";
import { useToolEngine } from "./tool-engine";
import { LocalToolLayout, type LocalToolLayoutProps, useToolRun } from "./tool-layout";

const t = (key: string) => englishI18n.t(key);

const CUTTER: CloudModel = {
  id: "cut-1",
  displayName: "Cloud cutter",
  capabilities: { tool: "background-removal", parameters: [{ id: "edge", labels: { en: "Edge" }, min: 0, max: 4 }] },
};

const withCloud: CloudSeam = { ...NO_CLOUD, usePricingModels: () => [CUTTER] };

let fake: FakeTransport;
function setup(handlers: Record<string, FakeHandler> = {}) {
  fake = installFakeTransport({ cpu_status: () => ({ supported: true, unsupportedReason: null }), log_client_error: () => null, ...handlers });
}

beforeEach(() => {
  stubObjectUrls();
  setup();
  useSettingsStore.setState({ toolCloudModels: {} });
  useAccountRequiredStore.setState({ accountRequired: false });
});

type ViewProps = Partial<Omit<LocalToolLayoutProps, "engine">>;

function View(props: ViewProps) {
  const engine = useToolEngine("background-removal");
  return (
    <LocalToolLayout
      engine={engine}
      tool="background-removal"
      title="Background Remover"
      description="Cuts out the subject."
      source={null}
      onSourceChosen={() => undefined}
      running={false}
      failure={null}
      onEngineChange={() => undefined}
      modelHeading={t("common.model")}
      localChoice={<p>tier table</p>}
      sourceControls={<button type="button">Remove background</button>}
      resultControls={<button type="button">Export PNG</button>}
      afterLabel="After — Background Removed"
      {...props}
    />
  );
}

function show(props: ViewProps = {}, seam: CloudSeam = withCloud) {
  const wrap = (p: ViewProps) => (
    <WithEnglish>
      <TooltipProvider>
        <CloudSeamContext.Provider value={seam}>
          <View {...p} />
        </CloudSeamContext.Provider>
      </TooltipProvider>
    </WithEnglish>
  );
  const view = render(wrap(props));
  return { ...view, update: (p: ViewProps) => view.rerender(wrap(p)) };
}

const slot = (name: string) => document.querySelector(`[data-slot="${name}"]`);
const source = new File(["s"], "photo.png", { type: "image/png" });
const result = new File(["r"], "cutout-1.png", { type: "image/png" });

describe("LocalToolLayout", () => {
  it("offers the drop zone without a source, and the frame with its sections once there is one", async () => {
    const view = show();
    await act(async () => undefined);
    expect(screen.getByText(t("common.dropPasteClickOpenImage"))).toBeTruthy();
    expect(screen.getByRole("button", { name: t("common.openAnImage") })).toBeTruthy();
    expect(screen.getByText("tier table")).toBeTruthy();
    expect(screen.queryByRole("button", { name: t("common.changeImage") })).toBeNull();
    expect(screen.queryByText("Remove background")).toBeNull();

    view.update({ source });
    expect(screen.getByAltText(t("common.beforeOriginal"))).toBeTruthy();
    expect(screen.getByRole("button", { name: t("common.changeImage") })).toBeTruthy();
    expect(screen.getByText("Remove background")).toBeTruthy();
    expect(screen.queryByText("Export PNG")).toBeNull();

    view.update({ source, result });
    const modes = within(slot("image-compare-mode-toggle") as HTMLElement).getAllByRole("radio");
    expect(modes.map((r) => r.textContent)).toEqual(["After", "Before", "Compare"]);
    expect(screen.getByAltText("After — Background Removed")).toBeTruthy();
    expect(screen.getByText("Export PNG")).toBeTruthy();
  });

  it("passes a chosen source to the view, from either zone", async () => {
    const onSourceChosen = vi.fn();
    const view = show({ onSourceChosen });
    const input = () => screen.getByRole("button", { name: t("common.openAnImage") }).querySelector("input")!;
    fireEvent.change(input(), { target: { files: [source] } });
    expect(onSourceChosen).toHaveBeenCalledWith(source);
    view.update({ onSourceChosen, source });
    const change = screen.getByRole("button", { name: t("common.changeImage") }).querySelector("input")!;
    fireEvent.change(change, { target: { files: [result] } });
    expect(onSourceChosen).toHaveBeenLastCalledWith(result);
  });

  it("covers the frame while running and with a failure", () => {
    const view = show({ source, running: true, progressText: "Removing background…" });
    expect(slot("tool-veil")?.textContent).toBe("Removing background…");
    view.update({ source, failure: "Background removal failed" });
    expect(slot("tool-veil")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Background removal failed");
  });

  it("shows the processor notice alone, whose button switches to the first cloud model", async () => {
    setup({ cpu_status: () => ({ supported: false, unsupportedReason: "no_avx2" }) });
    const onEngineChange = vi.fn();
    show({ onEngineChange });
    await screen.findByText(t("cpuSettings.noAvx2"));
    expect(slot("local-tool-layout")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("toolEngine.useCloudInstead") }));
    expect(useSettingsStore.getState().toolCloudModels["background-removal"]).toBe("cut-1");
    expect(onEngineChange).toHaveBeenCalledOnce();
    expect(slot("local-tool-layout")).toBeTruthy();
    expect(screen.getByText("Cloud cutter")).toBeTruthy();
    expect((screen.getByRole("radio", { name: t("toolEngine.local") }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the processor notice without a button for a tool without cloud models", async () => {
    setup({ cpu_status: () => ({ supported: false, unsupportedReason: "not_x86" }) });
    show({}, NO_CLOUD);
    await screen.findByText(t("cpuSettings.notX86"));
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows the cloud picker, the parameters and the account notice in the cloud, and reports engine changes", async () => {
    const onEngineChange = vi.fn();
    show({ onEngineChange });
    await act(async () => undefined);
    fireEvent.click(screen.getByRole("radio", { name: t("toolEngine.cloud") }));
    expect(onEngineChange).toHaveBeenCalledOnce();
    expect(screen.queryByText("tier table")).toBeNull();
    expect(screen.getByText("Cloud cutter")).toBeTruthy();
    expect(screen.getByText("Edge")).toBeTruthy();
    expect(screen.queryByText(t("toolEngine.connectAccount"))).toBeNull();
    act(() => useAccountRequiredStore.setState({ accountRequired: true }));
    expect(screen.getByText(t("toolEngine.connectAccount"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Cloud cutter/ }));
    expect(onEngineChange).toHaveBeenCalledTimes(2);
  });
});

describe("useToolRun", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <WithEnglish>{children}</WithEnglish>;

  it("answers the task's result, and for a failure shows the mapped text and logs its context", async () => {
    const { result } = renderHook(() => useToolRun(), { wrapper });
    const task = deferred<string>();
    let answer: Promise<string | undefined>;
    act(() => {
      answer = result.current.run(() => task.promise, { fallback: "Depth estimation failed", logContext: "depth estimation failed (model=local)" });
    });
    expect(result.current.running).toBe(true);
    await act(async () => task.resolve("depth.png"));
    expect(await answer!).toBe("depth.png");
    expect(result.current.running).toBe(false);

    const cases: [unknown, string][] = [
      ["runtime_load_timeout", t("backendErrors.runtimeLoadTimeout")],
      [{ code: "busy", message: "x" }, t("backendErrors.busy")],
      ["model_missing", "Depth estimation failed"],
      [new Error("boom"), "Depth estimation failed"],
    ];
    for (const [error, text] of cases) {
      let failed: Promise<unknown>;
      act(() => {
        failed = result.current.run(() => Promise.reject(error), { fallback: "Depth estimation failed", logContext: "depth estimation failed (model=local)" });
      });
      expect(await act(async () => failed!)).toBeUndefined();
      expect(result.current.failure).toBe(text);
    }
    await waitFor(() => expect(fake.callsTo("log_client_error")).toHaveLength(4));
    expect(fake.callsTo("log_client_error")[3].args).toEqual({
      context: "depth estimation failed (model=local)",
      message: "Error: boom",
    });
    act(() => result.current.clearFailure());
    expect(result.current.failure).toBeNull();
  });
});
