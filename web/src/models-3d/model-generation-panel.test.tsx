import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { GenerationError, type JobResult, UnreadableResultError, useActivityStore, usePendingJobsStore } from "@/generation";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useViewerModelStore } from "@/state/viewer-model-store";
import { deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { validate_glb } from "./glb";
import { BUILT_IN_3D_MODEL } from "./generation-form";
import type { LibraryModel, LibraryModelMetadata } from "./model-library";
import { glbBytes } from "./test-glb";

const en = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);

const job = vi.hoisted(() => ({ run: vi.fn() }));
vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  run_3d_job: job.run,
}));

const library = vi.hoisted(() => ({ validate: vi.fn(), save: vi.fn() }));
vi.mock("./model-library", async (original) => ({
  ...(await original<typeof import("./model-library")>()),
  validate_library_folder: library.validate,
  save_library_model: library.save,
}));

const { ModelGenerationPanel } = await import("./model-generation-panel");

const CUBE = glbBytes({ asset: { version: "2.0" }, scenes: [{ nodes: [] }] });
const resultOf = (bytes: Uint8Array): JobResult => ({ file: new File([bytes as BlobPart], "result.glb"), interactionId: "" });

// A catalogue model built from the built-in entry, with its capabilities changed.
function catalogueModel(id: string, capabilities: Record<string, unknown> = {}, baseCredits = 40): PricingModel {
  return {
    ...BUILT_IN_3D_MODEL,
    id,
    displayName: `Model ${id}`,
    capabilities: { ...BUILT_IN_3D_MODEL.capabilities!, ...capabilities },
    operations: { generate: { unit: "model", baseCredits } },
  };
}

const setCatalogue = (models: PricingModel[] | null) => usePricingCatalogStore.setState({ models });
const setBalance = (remaining: number | null) =>
  useAccountStore.setState({ status: "connected", credits: remaining === null ? null : { remaining, total: 500, expiresAt: null } });

let saved: { name: string; metadata: LibraryModelMetadata }[];
beforeEach(() => {
  installFakeTransport({ log_client_error: () => null });
  job.run.mockReset();
  library.validate.mockReset().mockResolvedValue("/library");
  saved = [];
  // Saving refuses what the library refuses: the real GLB check runs.
  library.save.mockReset().mockImplementation(async (name: string, bytes: Uint8Array, metadata: LibraryModelMetadata) => {
    validate_glb(bytes);
    saved.push({ name, metadata });
    return { id: `1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__${name}`, name: name.replace(/\.glb$/, ""), size: bytes.byteLength, savedAt: 1 } as LibraryModel;
  });
  usePendingJobsStore.setState({ jobs: [] });
  useActivityStore.setState({ entries: [] });
  useViewerModelStore.setState({ model: null });
  setCatalogue([catalogueModel("maker/one")]);
  setBalance(1_000);
});

afterEach(async () => {
  await act(() => englishI18n.changeLanguage("en"));
});

const renderPanel = (props: { onSaved?: () => void; onProgressChange?: (p: unknown) => void } = {}) =>
  render(
    <WithEnglish>
      <ModelGenerationPanel {...props}>
        <section data-testid="view-section">Display</section>
      </ModelGenerationPanel>
    </WithEnglish>,
  );

const modelSelect = () => document.querySelector<HTMLElement>('[data-slot="model-select"]')!;
// The select's text without the bidirectional isolates around each fact.
const selectText = () => modelSelect().textContent?.replace(/[\u2068\u2069]/g, "");
const button = () => screen.getByRole("button", { name: en("threeD.generate") }) as HTMLButtonElement;
const typePrompt = (text: string) =>
  fireEvent.change(screen.getByRole("textbox", { name: en("threeD.promptPlaceholder") }), { target: { value: text } });
const imageMode = () => fireEvent.click(screen.getByRole("radio", { name: en("threeD.imageInput") }));
const source = (name: string) => new File([new Uint8Array([1])], name, { type: "image/png" });
const chooseSources = (...files: File[]) => fireEvent.change(screen.getByTestId("model-source-input"), { target: { files } });

async function pick(label: string, option: string) {
  const trigger = screen.getByRole("combobox", { name: label });
  fireEvent.keyDown(trigger, { key: "Enter" });
  fireEvent.click(await screen.findByRole("option", { name: option }));
}

describe("the form before and without a catalogue", () => {
  it("shows the built-in model while the catalogue is null, with its facts and price, and never starts", () => {
    setCatalogue(null);
    renderPanel();
    // The face range comes from the parameter's bounds, with its dash.
    expect(selectText()).toBe("Hunyuan 3D 3.1Text + Image · PBR · 40K–1.5M faces");
    expect(screen.getByText(en("threeD.catalogPending"))).toBeTruthy();
    expect(screen.getByTestId("model-credit-cost").textContent).toBe("116 credits");
    typePrompt("a chair");
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(job.run).not.toHaveBeenCalled();
    // The view's sections stay in the column.
    expect(screen.getByTestId("view-section")).toBeTruthy();
  });

  it.each([
    ["connected", "connected", "threeD.modelUnavailable"],
    ["not connected", "disconnected", "threeD.connectToGenerate"],
  ] as const)("a catalogue without 3D models, %s, shows no model and its notice", (_name, status, key) => {
    setCatalogue([{ ...catalogueModel("img"), modality: "image" }]);
    useAccountStore.setState({ status, credits: null });
    renderPanel();
    expect(screen.getByText(en(key))).toBeTruthy();
    expect(screen.getByText(en("threeD.catalogPending"))).toBeTruthy();
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.queryByTestId("model-credit-cost")).toBeNull();
    expect(button().disabled).toBe(true);
  });

  it("fills the face range from each model's own bounds and leaves out facts it lacks", () => {
    const [, , faces] = BUILT_IN_3D_MODEL.capabilities!.parameters!;
    setCatalogue([
      catalogueModel("maker/small", { supportsImageInput: false, parameters: [{ ...faces, min: 10_000, max: 200_000 }] }),
    ]);
    renderPanel();
    expect(selectText()).toBe("Model maker/smallText · 10K–200K faces");
    expect((screen.getByRole("radio", { name: en("threeD.imageInput") }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the form rules", () => {
  it("keeps the prompt within the model's limit and counts it", () => {
    setCatalogue([catalogueModel("maker/short", { maxPromptChars: 10 })]);
    renderPanel();
    expect(screen.getByTestId("prompt-count").textContent).toBe("0 / 10");
    typePrompt("a very long prompt indeed");
    expect(screen.getByTestId("prompt-count").textContent).toBe("10 / 10");
    expect(screen.getByText(en("threeD.englishPromptHint"))).toBeTruthy();
  });

  it.each([
    ["one image allowed: a new choice replaces the list", { exclusivePromptOrImage: true }, [["a.png"], ["b.png", "c.png"]], ["b.png"], "(1/1)", false],
    [
      "three allowed: choices are appended and the first three kept",
      { exclusivePromptOrImage: false, maxTotalReferences: 3 },
      [["a.png", "b.png"], ["c.png", "d.png"]],
      ["a.png", "b.png", "c.png"],
      "(3/3)",
      true,
    ],
  ])("the image chooser, %s", (_name, capabilities, choices, kept, counter, multiple) => {
    setCatalogue([catalogueModel("maker/img", capabilities)]);
    renderPanel();
    imageMode();
    const input = screen.getByTestId("model-source-input") as HTMLInputElement;
    expect([input.accept, input.multiple]).toEqual(["image/png,image/jpeg,image/webp", multiple]);
    for (const names of choices) chooseSources(...names.map(source));
    const list = screen.getByTestId("model-sources");
    expect(within(list).getAllByRole("listitem").map((item) => item.textContent)).toEqual(kept);
    expect(screen.getByRole("button", { name: new RegExp(`Choose source image.*${counter.replace(/[()]/g, "\\$&")}`) })).toBeTruthy();
    fireEvent.click(within(list).getAllByRole("button", { name: en("threeD.removeImage") })[0]);
    expect(screen.queryAllByRole("listitem")).toHaveLength(kept.length - 1);
  });

  it("shows one control per parameter, labelled in the interface language, else English, else the id", async () => {
    const [type, , faces] = BUILT_IN_3D_MODEL.capabilities!.parameters!;
    setCatalogue([
      catalogueModel("maker/labels", {
        parameters: [
          { ...type, labels: { en: "Output", fa: "خروجی" } },
          { ...faces, labels: null },
        ],
      }),
    ]);
    renderPanel();
    expect(screen.getByRole("combobox", { name: "Output" })).toBeTruthy();
    expect(screen.getByRole("slider", { name: "face_count" })).toBeTruthy();
    expect(screen.getByText("500,000")).toBeTruthy();
    await act(() => englishI18n.changeLanguage("fa-IR"));
    expect(screen.getByRole("combobox", { name: "خروجی" })).toBeTruthy();
  });

  it("resets the parameter choices when the model changes, and falls back to the first model", async () => {
    setCatalogue([catalogueModel("maker/one"), catalogueModel("maker/two")]);
    renderPanel();
    await pick("Output", "Geometry only");
    expect(screen.getByRole("combobox", { name: "Output" }).textContent).toBe("Geometry only");
    fireEvent.keyDown(modelSelect(), { key: "Enter" });
    fireEvent.click(await screen.findByRole("option", { name: /Model maker\/two/ }));
    expect(screen.getByRole("combobox", { name: "Output" }).textContent).toBe("Textured model");
    await act(async () => {
      setCatalogue([catalogueModel("maker/three")]);
    });
    expect(selectText()).toMatch(/^Model maker\/three/);
  });

  it.each([
    ["below the cost", 39, true],
    ["equal to the cost", 40, false],
    ["unknown", null, false],
  ])("a balance %s", (_name, balance, short) => {
    setBalance(balance);
    renderPanel();
    typePrompt("a chair");
    expect(button().disabled).toBe(short);
    expect(screen.queryByText(en("threeD.insufficientCredits")) !== null).toBe(short);
  });
});

describe("generating", () => {
  it("checks the library, remembers the job, shows each stage, saves a generated record and shows the model", async () => {
    const running = deferred<JobResult>();
    job.run.mockImplementation(() => running.promise);
    const onSaved = vi.fn();
    const progress: unknown[] = [];
    renderPanel({ onSaved, onProgressChange: (p) => progress.push(p) });
    typePrompt("  a wooden chair  ");
    const before = Date.now();
    fireEvent.click(button());

    await waitFor(() => expect(job.run).toHaveBeenCalledTimes(1));
    expect(library.validate).toHaveBeenCalledTimes(1);
    const [jobId, values, options] = job.run.mock.calls[0];
    expect(values).toEqual({
      model: "maker/one",
      prompt: "  a wooden chair  ",
      sources: [],
      exclusivePromptOrImage: true,
      maxImages: 1,
      params: { generate_type: "Normal", enable_pbr: "true", face_count: "500000" },
      limits: { maxInputMegapixels: 25, maxInputBytes: 6_000_000 },
    });
    const [pending] = usePendingJobsStore.getState().jobs;
    expect(pending).toMatchObject({ jobId, modality: "3d", metadata: { model: "maker/one" } });
    expect(pending.metadata.name).toBe(`model-3d-${pending.submittedAt}.glb`);
    expect(pending.submittedAt).toBeGreaterThanOrEqual(before);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ id: jobId, operation: "3d-generation", modelId: "maker/one", status: "running" });

    // The form is closed while the job runs; the button names the stage.
    expect((screen.getByTestId("model-generation-form") as HTMLFieldSetElement).disabled).toBe(true);
    for (const [stage, text] of [
      ["uploading", "Uploading…"],
      ["generating", "Creating model…"],
      ["downloading", "Downloading GLB…"],
    ] as const) {
      act(() => {
        options.onStage(stage);
      });
      expect(screen.getByRole("button", { name: text })).toBeTruthy();
    }
    act(() => {
      options.onDownloadProgress({ transferredBytes: 5, totalBytes: 10 });
    });
    expect(progress.at(-1)).toMatchObject({ stage: "downloading", download: { transferredBytes: 5, totalBytes: 10 } });

    await act(async () => running.resolve(resultOf(CUBE)));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(saved).toEqual([
      {
        name: pending.metadata.name,
        metadata: {
          source: "generated",
          createdAt: expect.any(Number),
          model: "Model maker/one",
          prompt: "a wooden chair",
          inputMode: "text",
          parameters: { generate_type: "Normal", enable_pbr: "true", face_count: "500000" },
        },
      },
    ]);
    const shown = useViewerModelStore.getState().model;
    expect(shown).toMatchObject({ name: `model-3d-${pending.submittedAt}`, libraryId: expect.stringContaining("__model-3d-") });
    expect(shown?.bytes).toEqual(CUBE);
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ status: "completed", saveState: "saved" });
    expect(progress.at(-1)).toEqual({ stage: null, startedAt: null, download: null });
    expect(progress.some((p) => (p as { stage: string }).stage === "saving")).toBe(true);
    expect(button().disabled).toBe(false);
  });

  it("geometry only disables the PBR control and sends and stores no PBR materials", async () => {
    job.run.mockResolvedValue(resultOf(CUBE));
    renderPanel();
    await pick("Output", "Geometry only");
    const pbr = screen.getByRole("combobox", { name: "PBR materials" }) as HTMLButtonElement;
    expect([pbr.disabled, pbr.textContent]).toEqual([true, "Base texture only"]);
    typePrompt("a vase");
    fireEvent.click(button());
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(job.run.mock.calls[0][1].params).toEqual({ generate_type: "Geometry", enable_pbr: "false", face_count: "500000" });
    expect(saved[0].metadata.parameters).toEqual({ generate_type: "Geometry", enable_pbr: "false", face_count: "500000" });
  });

  it.each([
    ["an exclusive model in image mode sends no prompt", { exclusivePromptOrImage: true }, "", undefined],
    ["a model taking both sends the prompt in image mode", { exclusivePromptOrImage: false, maxTotalReferences: 2 }, "a lamp", "a lamp"],
  ])("%s", async (_name, capabilities, sentPrompt, storedPrompt) => {
    job.run.mockResolvedValue(resultOf(CUBE));
    setCatalogue([catalogueModel("maker/img", capabilities)]);
    renderPanel();
    typePrompt("a lamp");
    imageMode();
    const photo = source("photo.png");
    chooseSources(photo);
    fireEvent.click(button());
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(job.run.mock.calls[0][1]).toMatchObject({ prompt: sentPrompt, sources: [photo] });
    expect(saved[0].metadata.prompt).toBe(storedPrompt);
    expect(saved[0].metadata.inputMode).toBe("image");
  });

  it("a model taking both needs a prompt in image mode too", () => {
    setCatalogue([catalogueModel("maker/img", { exclusivePromptOrImage: false, maxTotalReferences: 2 })]);
    renderPanel();
    imageMode();
    chooseSources(source("photo.png"));
    expect(button().disabled).toBe(true);
    typePrompt("a lamp");
    expect(button().disabled).toBe(false);
  });

  it("a library folder that fails its check stops before anything is remembered", async () => {
    library.validate.mockRejectedValue(new Error("Model library is not writable: Permission denied"));
    renderPanel();
    typePrompt("a chair");
    fireEvent.click(button());
    expect((await screen.findByRole("alert")).textContent).toBe("Model library is not writable: Permission denied");
    expect(job.run).not.toHaveBeenCalled();
    expect(usePendingJobsStore.getState().jobs).toEqual([]);
    expect(useActivityStore.getState().entries).toEqual([]);
  });

  it.each([
    [
      "a result that is not a GLB stays for recovery",
      () => Promise.resolve(resultOf(new TextEncoder().encode("<html>not a model</html>"))),
      "This file is not a valid GLB 2.0 model.",
      { status: "recovering" },
      1,
    ],
    [
      "a result the job client found to be no model shows the general text and stays for recovery",
      () => Promise.reject(new UnreadableResultError(new Error("3d result: not a GLB model"))),
      "3D generation failed. Any charged credits are returned for a failed job.",
      { status: "recovering" },
      1,
    ],
    [
      "a network failure stays for recovery",
      () => Promise.reject(new TypeError("Load failed")),
      "Load failed",
      { status: "recovering" },
      1,
    ],
    [
      "a failure the job reported is final",
      () => Promise.reject(new GenerationError("The provider refused this prompt", { code: "content_policy" })),
      "The provider refused this prompt",
      { status: "failed", error: "The provider refused this prompt" },
      0,
    ],
    [
      "a failure without a message shows the general text",
      () => Promise.reject(new GenerationError("")),
      "3D generation failed. Any charged credits are returned for a failed job.",
      { status: "failed" },
      0,
    ],
  ])("%s", async (_name, outcome, shownText, activity, pendingLeft) => {
    job.run.mockImplementation(outcome);
    const onSaved = vi.fn();
    renderPanel({ onSaved });
    typePrompt("a chair");
    fireEvent.click(button());
    expect((await screen.findByRole("alert")).textContent).toBe(shownText);
    expect(usePendingJobsStore.getState().jobs).toHaveLength(pendingLeft);
    expect(useActivityStore.getState().entries[0]).toMatchObject(activity);
    expect(useViewerModelStore.getState().model).toBeNull();
    expect(onSaved).not.toHaveBeenCalled();
    // The form opens again for the next try.
    expect(button().disabled).toBe(false);
  });
});
