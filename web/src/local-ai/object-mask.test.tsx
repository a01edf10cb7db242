import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAccountRequiredStore } from "@/notifications";
import { base64ToBytes } from "@/platform/base64";
import type { Detection } from "@/platform/commands";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { type CloudModel, CloudSeamContext, NO_CLOUD } from "./cloud-seam";
import { type MaskPixels, mergeMaskFiles, merge_mask_into, tint_mask } from "./mask-image";
import { ObjectMaskGeneratorView, mask_file_name, mask_main_content, per_object_mask_files } from "./object-mask-generator-view";
import { useToolFilesStore } from "./tool-files-store";

// A grey mask block of 2 × 1 pixels from its two red values, alpha 255.
const grey = (a: number, b: number, width = 2): MaskPixels => ({
  data: new Uint8ClampedArray([a, a, a, 255, b, b, b, 255].slice(0, width * 4)),
  width,
  height: 1,
});

describe("mask functions", () => {
  it("unites grey masks by the per-pixel maximum, never the sum, leaving alpha alone", () => {
    const target = grey(200, 10);
    target.data[3] = 7;
    merge_mask_into(target, grey(100, 128));
    expect([...target.data]).toEqual([200, 200, 200, 7, 128, 128, 128, 255]);
  });

  it("refuses masks of another size, naming the source's size first", () => {
    expect(() => merge_mask_into(grey(1, 2), grey(1, 2, 1))).toThrow("mask size mismatch: 1x1 cannot merge into 2x1");
  });

  it("refuses to merge nothing", async () => {
    await expect(mergeMaskFiles([])).rejects.toThrow("mergeMaskFiles: nothing to merge");
  });

  it("tints with the colour, as opaque as 0.55 of the red value (rounded)", () => {
    const tinted = tint_mask(grey(255, 1), { r: 16, g: 185, b: 129 });
    expect([...tinted.data]).toEqual([16, 185, 129, 140, 16, 185, 129, 1]);
    expect([...tint_mask(grey(100, 0), { r: 1, g: 2, b: 3 }, 1).data]).toEqual([1, 2, 3, 100, 1, 2, 3, 0]);
  });
});

const detection = (label: string, mask: number[]): Detection => ({
  label,
  confidence: 0.904,
  bbox: [1, 2, 11, 22],
  maskPngBase64: btoa(String.fromCharCode(...mask)),
});

describe("per-object mask files", () => {
  it("numbers by position among the selected, in detection order, and joins the label's blanks", async () => {
    expect(mask_file_name(1, "traffic light")).toBe("mask-01-traffic-light.png");
    expect(mask_file_name(12, "a \t b")).toBe("mask-12-a-b.png");
    const found = [detection("person", [1]), detection("dog", [2]), detection("traffic  light", [3])];
    const files = per_object_mask_files(found, new Set([2, 0]));
    expect(files.map((f) => f.name)).toEqual(["mask-01-person.png", "mask-02-traffic-light.png"]);
    expect([...new Uint8Array(await files[1]!.file.arrayBuffer())]).toEqual([3]);
  });
});

describe("mask_main_content", () => {
  const none = { mode: "after" as const, hasBefore: true, hasAfter: false, cloud: false, hasCloudMask: false, hasPreview: false };
  it.each([
    ["compare with both images", { ...none, mode: "compare" as const, hasAfter: true, hasPreview: true }, "split"],
    ["compare without an after image, local", { ...none, mode: "compare" as const, hasPreview: true }, "detection"],
    ["before", { ...none, mode: "before" as const, hasPreview: true }, "before"],
    ["cloud without a mask", { ...none, cloud: true }, "cloud-source"],
    ["cloud with a mask, after", { ...none, cloud: true, hasAfter: true, hasCloudMask: true }, "cloud-mask"],
    ["local after with a preview", { ...none, hasAfter: true, hasPreview: true }, "detection"],
    ["local without a preview", none, "none"],
  ])("%s", (_, input, expected) => {
    expect(mask_main_content(input)).toBe(expected);
  });
});

describe("ObjectMaskGeneratorView", () => {
  const source = new File(["s"], "photo.png", { type: "image/png" });
  let fake: FakeTransport;
  let folder: string | null;

  function setup(handlers: Record<string, FakeHandler> = {}) {
    fake = installFakeTransport({
      cpu_status: () => ({ supported: true, unsupportedReason: null }),
      log_client_error: () => null,
      check_model_exists: () => true,
      detect_objects: () => [detection("person", [0x89, 1]), detection("dog", [0x89, 2])],
      "plugin:dialog|open": () => folder,
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:fs|write_file": () => null,
      ...handlers,
    });
  }

  beforeEach(() => {
    stubObjectUrls();
    // Images decode at 640 × 640, so an opened source is kept; the canvas of jsdom draws
    // nothing, so the selection preview fails (and the view goes on without it).
    vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width: 640, height: 640, close: () => undefined })));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    folder = "/home/u/masks";
    setup();
    useSettingsStore.setState({ toolCloudModels: {}, objectDetectDefaultTier: "fast", useGpu: true });
    useAccountRequiredStore.setState({ accountRequired: false });
    useToolFilesStore.getState().resetAll();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const show = (models: CloudModel[] = []) =>
    render(
      <WithEnglish>
        <TooltipProvider>
          <CloudSeamContext.Provider value={{ ...NO_CLOUD, usePricingModels: () => models }}>
            <ObjectMaskGeneratorView />
          </CloudSeamContext.Provider>
        </TooltipProvider>
      </WithEnglish>,
    );
  const boxes = () => [...document.querySelectorAll<HTMLButtonElement>('[data-slot="detection-box"]')];
  const open = async (file: File) =>
    fireEvent.change((await screen.findByRole("button", { name: "Open an image" })).querySelector("input")!, { target: { files: [file] } });

  it("detects once the gate is ready, and keeps the selection when the folder picker is cancelled", async () => {
    show();
    await open(source);
    await waitFor(() => expect(boxes()).toHaveLength(2));
    expect(fake.callsTo("detect_objects")[0]!.args).toEqual({ imageBase64: "cw==", tier: "fast", useGpu: true });
    expect(boxes().map((b) => b.textContent)).toEqual(["person 90%", "dog 90%"]);

    fireEvent.click(screen.getByRole("switch", { name: "Combine selected objects into one mask" }));
    const exportButton = () => screen.getByRole("button", { name: /Export/ }) as HTMLButtonElement;
    expect(exportButton().disabled).toBe(true);
    fireEvent.click(boxes()[0]!);
    fireEvent.click(boxes()[1]!);
    expect(exportButton().textContent).toBe("Export 2 masks");

    folder = null;
    fireEvent.click(exportButton());
    await waitFor(() => expect(fake.callsTo("plugin:dialog|open")).toHaveLength(1));
    await waitFor(() => expect(exportButton().textContent).toBe("Export 2 masks"));
    expect(boxes().map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "true"]);
    expect(fake.callsTo("plugin:fs|write_file")).toEqual([]);

    folder = "/home/u/masks";
    fireEvent.click(boxes()[0]!);
    expect(exportButton().textContent).toBe("Export 1 mask");
    fireEvent.click(exportButton());
    await waitFor(() => expect(fake.callsTo("plugin:fs|write_file")).toHaveLength(1));
    const write = fake.callsTo("plugin:fs|write_file")[0]!.args as { path: string; data: string };
    expect(write.path).toBe("/home/u/masks/mask-01-dog.png");
    expect([...base64ToBytes(write.data)]).toEqual([0x89, 2]);
    await waitFor(() => expect(boxes().map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "false"]));
  });

  it("shows a detection failure and offers nothing to select", async () => {
    setup({ detect_objects: () => Promise.reject("processing_failed") });
    show();
    await open(source);
    await screen.findByText("Detection failed");
    expect(boxes()).toEqual([]);
  });

  it("returns to the drop zone when the image cannot be prepared", async () => {
    vi.stubGlobal("createImageBitmap", vi.fn(async () => Promise.reject(new Error("undecodable"))));
    show();
    await open(source);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to prepare the source image", expect.any(Error)));
    expect(useToolFilesStore.getState().files["object-mask-generator"].sourceFile).toBeNull();
    expect(screen.getByRole("button", { name: "Open an image" })).toBeTruthy();
  });

  it("keeps Generate mask disabled for a blank prompt in the cloud", async () => {
    const masker: CloudModel = { id: "mask-1", displayName: "Cloud masker", capabilities: { tool: "object-mask" } };
    useSettingsStore.setState({ toolCloudModels: { "object-mask": "mask-1" } });
    useToolFilesStore.getState().setSourceFile("object-mask-generator", source);
    show([masker]);
    const generate = () => screen.getByRole("button", { name: "Generate mask" }) as HTMLButtonElement;
    const prompt = await screen.findByLabelText("What to mask (English only)");
    expect(prompt.getAttribute("dir")).toBe("ltr");
    expect(prompt.getAttribute("placeholder")).toBe("car");
    expect(generate().disabled).toBe(true);
    fireEvent.change(prompt, { target: { value: "  \t " } });
    expect(generate().disabled).toBe(true);
    fireEvent.change(prompt, { target: { value: " car " } });
    expect(generate().disabled).toBe(false);
    expect(fake.callsTo("detect_objects")).toEqual([]);
    await act(async () => undefined);
  });
});
