import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useModelAvailabilityStore } from "@/local-ai";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish, englishI18n } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { CameraSection } from "../camera/camera-section";
import { useCameraAngleStore } from "../camera/camera-angle";
import { encode_webp_fitted } from "../image-fitting";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import { auto_detect_actions } from "../masks/auto-detect-mask-dialog";
import { type ImageModelInfo, image_model_info } from "../models";
import { reference_counts } from "../reference-counts";
import { reference_limit_problems } from "@/prompt";
import { mask_labels } from "./masks-section";
import { ReferencesSection } from "./references-section";

vi.mock("../image-fitting", async (original) => ({
  ...(await original<typeof import("../image-fitting")>()),
  encode_webp_fitted: vi.fn(),
}));

const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);
const initial = useImageGenerationStore.getState();
const png = (name: string) => new File([name], name, { type: "image/png" });
const model = (change: Partial<ImageModelInfo> = {}): ImageModelInfo => ({
  ...image_model_info(null, "gemini-3-pro-image"),
  maxObjectReferences: 6,
  maxCharacterReferences: 2,
  maxStyleReferences: 2,
  maxTotalReferences: 10,
  ...change,
});

beforeEach(() => {
  stubObjectUrls();
  vi.mocked(encode_webp_fitted).mockImplementation(async (file) => new File(["w"], `${(file as File).name}.webp`, { type: "image/webp" }));
  installFakeTransport({ check_model_exists: () => true });
  useImageGenerationStore.setState(initial, true);
  useImageWorkspaceStore.setState({ originalImage: null, resultImage: null, mode: "result" });
  useSettingsStore.setState({ uiMode: "simple", referencesOpen: true });
  useModelAvailabilityStore.setState({ present: {} });
  useCameraAngleStore.getState().reset();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const section = (m: ImageModelInfo = model()) =>
  render(
    <WithEnglish>
      <ReferencesSection model={m} />
    </WithEnglish>,
  );
const card = (id: string) => document.querySelector<HTMLElement>(`[data-category="${id}"]`);
const setBase = () => useImageWorkspaceStore.setState({ originalImage: { file: png("base.png"), previewUrl: "blob:base" } });

describe("ReferencesSection", () => {
  it("lists the cards in category order, then the masks, with the total against the model's maximum", async () => {
    setBase();
    section();
    const ids = [...document.querySelectorAll("[data-category]")].map((el) => el.getAttribute("data-category"));
    expect(ids).toEqual(["structure", "materials", "elements", "characters", "composition", "lighting", "effects", "style", "locations"]);
    expect(document.querySelector('[data-slot="masks-section"]')).not.toBeNull();
    // The base image counts as an object reference.
    expect(document.querySelector('[data-slot="reference-total"]')?.textContent).toBe("1/10");
    fireEvent.click(screen.getByRole("button", { name: t("referencesPanel.collapse") }));
    expect(useSettingsStore.getState().referencesOpen).toBe(false);
    expect(screen.getByRole("button", { name: t("referencesPanel.expand") })).toBeTruthy();
  });

  it("hides the style card on a model without style references, while its images still count", async () => {
    await useImageGenerationStore.getState().addReferenceImages("style", [png("s.png")]);
    useImageGenerationStore.getState().setCategoryEnabled("style", true);
    const noStyle = model({ maxStyleReferences: 0 });
    section(noStyle);
    expect(card("style")).toBeNull();
    expect(card("characters")).not.toBeNull();
    expect(document.querySelector('[data-slot="reference-total"]')?.textContent).toBe("1/10");
    const counts = reference_counts(useImageGenerationStore.getState(), false);
    expect(reference_limit_problems(counts, noStyle)).toEqual([{ apiType: "style", count: 1, max: 0 }]);
    // Switched off, the images no longer count.
    act(() => {
      useImageGenerationStore.getState().setCategoryEnabled("style", false);
    });
    expect(document.querySelector('[data-slot="reference-total"]')?.textContent).toBe("0/10");
  });

  it("refuses a video for five seconds and adds nothing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    useImageGenerationStore.getState().setCategoryEnabled("structure", true);
    section();
    const input = card("structure")!.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(["v"], "clip.mp4", { type: "video/mp4" })] } });
    expect(await screen.findByText(t("referenceCard.imagesOnly"))).toBeTruthy();
    expect(useImageGenerationStore.getState().references.structure).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(4_900);
    });
    expect(screen.queryByText(t("referenceCard.imagesOnly"))).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(200);
    });
    expect(screen.queryByText(t("referenceCard.imagesOnly"))).toBeNull();
  });

  it("adds every file of a drop onto a category that had room for fewer", async () => {
    useImageGenerationStore.getState().setCategoryEnabled("structure", true);
    section(model({ maxTotalReferences: 2, maxObjectReferences: 2 }));
    const input = card("structure")!.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: ["a", "b", "c", "d", "e"].map((n) => png(`${n}.png`)) } });
    await waitFor(() => expect(useImageGenerationStore.getState().references.structure).toHaveLength(5));
    expect(card("structure")!.querySelectorAll('[data-slot="reference-thumbnail"]')).toHaveLength(5);
    // Now full: the add target is off.
    expect(input.disabled).toBe(true);
  });

  it.each([
    ["simple", []],
    ["advanced", ["structure", "elements", "lighting"]],
  ] as const)("offers render passes in the %s mode only on the categories that have some", (mode, expected) => {
    useSettingsStore.setState({ uiMode: mode });
    section();
    const withSelect = [...document.querySelectorAll('[data-slot="render-pass-select"]')].map((el) =>
      el.closest("[data-category]")?.getAttribute("data-category"),
    );
    expect(withSelect).toEqual(expected);
  });
});

describe("the z-depth pass from the base image", () => {
  const depthCard = () => {
    useSettingsStore.setState({ uiMode: "advanced" });
    setBase();
    const store = useImageGenerationStore.getState();
    store.setCategoryEnabled("structure", true);
    store.setActiveRenderPass("structure", "z-depth");
    section();
    return within(card("structure")!);
  };

  it("sends the base image on the fast tier and sets the answer as the pass image", async () => {
    let sent: unknown = {};
    installFakeTransport({
      check_model_exists: () => true,
      estimate_depth: (args) => {
        sent = args;
        return btoa("depth-png");
      },
    });
    useSettingsStore.setState({ useGpu: false });
    const view = depthCard();
    fireEvent.click(await view.findByRole("button", { name: t("referenceCard.autoGenerateFromBase") }));
    await waitFor(() => expect(useImageGenerationStore.getState().renderPassImages["z-depth"]).toBeDefined());
    expect(sent).toEqual({ imageBase64: btoa("base.png"), tier: "fast", useGpu: false });
    const fitted = vi.mocked(encode_webp_fitted).mock.calls.at(-1)![0] as File;
    expect(fitted.name).toMatch(/^depth-\d+\.png$/);
    expect(fitted.type).toBe("image/png");
  });

  it("shows the failure under the button and changes nothing else", async () => {
    installFakeTransport({
      check_model_exists: () => true,
      estimate_depth: () => {
        throw new Error("model file is not a model");
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const view = depthCard();
    fireEvent.click(await view.findByRole("button", { name: t("referenceCard.autoGenerateFromBase") }));
    expect((await view.findByRole("alert")).textContent).toBe(t("referenceCard.depthEstimationFailed"));
    expect(useImageGenerationStore.getState().renderPassImages).toEqual({});
    expect(view.getByRole("button", { name: t("referenceCard.autoGenerateFromBase") })).toBeTruthy();
  });
});

describe("MasksSection", () => {
  it.each([
    { name: "without a base image: painting is off with its note, no detection", base: false, present: true, paint: false, detect: false },
    { name: "with a base image but no detector at start: painting only", base: true, present: false, paint: true, detect: false },
    { name: "with a base image and the detector: both", base: true, present: true, paint: true, detect: true },
  ])("$name", ({ base, present, paint, detect }) => {
    if (base) setBase();
    useModelAvailabilityStore.setState({ present: { "object-detect-fast.bin": present } });
    section();
    const paintButton = screen.getByRole("button", { name: t("freehandMask.open") }) as HTMLButtonElement;
    expect(paintButton.disabled).toBe(!paint);
    expect(screen.queryByText(t("freehandMask.needsBase")) !== null).toBe(!base);
    expect(screen.queryByRole("button", { name: t("masksSection.autoDetectObjects") }) !== null).toBe(detect);
  });

  it("adds a ready-made mask with an empty instruction and lists it with its field", async () => {
    setBase();
    section();
    const zone = screen.getByRole("button", { name: t("masksSection.addReadyMadeMask") });
    fireEvent.change(zone.querySelector('input[type="file"]')!, { target: { files: [png("m1.png"), png("m2.png")] } });
    await waitFor(() => expect(useImageGenerationStore.getState().materialIdMasks).toHaveLength(1));
    expect(useImageGenerationStore.getState().materialIdMasks[0]!.instructionText).toBe("");
    const field = (await screen.findByPlaceholderText(t("masksSection.instructionPlaceholder"))) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "make it gold" } });
    expect(useImageGenerationStore.getState().materialIdMasks[0]!.instructionText).toBe("make it gold");
    expect(document.querySelector('[data-slot="mask-count"]')?.textContent).toBe("1");
  });

  it("turns painting, detection and the ready-made target off once the masks fill the model's room", async () => {
    setBase();
    useModelAvailabilityStore.setState({ present: { "object-detect-fast.bin": true } });
    await useImageGenerationStore.getState().addMaterialIdMask(png("m.png"), "x");
    section(model({ maxTotalReferences: 2, maxObjectReferences: 6 }));
    expect((screen.getByRole("button", { name: t("freehandMask.open") }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: t("masksSection.autoDetectObjects") }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: t("masksSection.addReadyMadeMask") }).getAttribute("aria-disabled")).toBe("true");
  });

  it("labels masks by their trimmed instruction, or by their place", () => {
    expect(mask_labels(["  sky ", "", "   ", "door"], "Masks")).toEqual(["sky", "Masks 2", "Masks 3", "door"]);
  });
});

describe("auto_detect_actions", () => {
  it.each([
    { name: "combine off, four selected, room for three: no add", selected: 4, combine: false, text: "red", capacity: 3, add: false, refine: true, count: 4 },
    { name: "combine on, four selected, room for three: add", selected: 4, combine: true, text: "red", capacity: 3, add: true, refine: true, count: 1 },
    { name: "refine works with an empty instruction, add does not", selected: 2, combine: true, text: "  ", capacity: 3, add: false, refine: true, count: 1 },
    { name: "nothing selected: neither", selected: 0, combine: true, text: "red", capacity: 3, add: false, refine: false, count: 1 },
    { name: "no room at all: neither", selected: 1, combine: true, text: "red", capacity: 0, add: false, refine: false, count: 1 },
  ])("$name", ({ selected, combine, text, capacity, add, refine, count }) => {
    expect(auto_detect_actions(selected, combine, text, capacity, false)).toEqual({ count, canAdd: add, canRefine: refine });
    expect(auto_detect_actions(selected, combine, text, capacity, true)).toEqual({ count, canAdd: false, canRefine: false });
  });
});

describe("CameraSection", () => {
  const camera = (m: ImageModelInfo, generating = false) =>
    render(
      <WithEnglish>
        <CameraSection model={m} generating={generating} />
      </WithEnglish>,
    );
  const cameraSwitch = () => document.querySelector<HTMLButtonElement>("[data-camera-enabled]")!;

  it("is off and says why without a base image, even when switched on", () => {
    useCameraAngleStore.getState().setEnabled(true);
    camera(model());
    expect(cameraSwitch().getAttribute("aria-checked")).toBe("false");
    expect(cameraSwitch().disabled).toBe(true);
    expect(screen.getByText(t("camera.needsImage"))).toBeTruthy();
    expect(document.querySelector("[data-axis]")).toBeNull();
  });

  it("says so on a model that takes no references", () => {
    setBase();
    camera(model({ maxTotalReferences: 0 }));
    expect(cameraSwitch().disabled).toBe(true);
    expect(screen.getByText(t("camera.unsupported"))).toBeTruthy();
  });

  it("turning it on with the guide shown makes the viewer show the base image", () => {
    setBase();
    camera(model());
    fireEvent.click(cameraSwitch());
    expect(useCameraAngleStore.getState().enabled).toBe(true);
    expect(useImageWorkspaceStore.getState().mode).toBe("original");
    expect(cameraSwitch().getAttribute("aria-checked")).toBe("true");
    const values = [...document.querySelectorAll('[data-slot="camera-value"]')].map((el) => el.textContent);
    expect(values).toEqual(["0°", "0°", "1×", "0°", "0°", "0°"]);
    expect(screen.getByText(t("camera.orbitFromSource"))).toBeTruthy();
    expect(screen.getByText(t("camera.axesHelp"))).toBeTruthy();
  });

  it("shows the stepped model's snapped values, its labels and no pan, tilt or roll", () => {
    setBase();
    const camera_ = useCameraAngleStore.getState();
    camera_.setEnabled(true);
    camera_.update("orbit", 22);
    camera_.update("elevation", 40);
    camera_.update("pan", 20);
    camera(model({ id: "qwen/qwen-image-edit-2511" }));
    const values = [...document.querySelectorAll('[data-slot="camera-value"]')].map((el) => el.textContent);
    expect(values).toEqual(["0°", "30°", "1×", "—", "—", "—"]);
    expect(screen.getAllByText(t("camera.preferred")).length).toBeGreaterThan(0);
    expect(screen.getByText(t("camera.orbit"))).toBeTruthy();
    expect(screen.getByText(t("camera.elevation"))).toBeTruthy();
    expect(screen.getByText(t("camera.steps"))).toBeTruthy();
  });
});
