// The interface as a right-to-left reader sees it: every view, with its menus, selects and
// dialogs opened one after the other, rendered under a pseudo-language whose catalogue texts
// are marked, and each shown text checked for a Latin word that did not come from the
// catalogue and for a filled-in value that is not isolated. The native side and the stores
// hold a small fixture of what a user would have: a gallery, a source image and clip, jobs
// that failed, a connected account.

import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "@/account";
import { FALLBACK_AUDIO_MODELS } from "@/audio";
import { DocumentDirectionProvider } from "@/components/ui/direction";
import { UnreadableResultError, build_3d_job_form, build_video_edit_form, useActivityStore } from "@/generation";
import { image_model_list } from "@/image-generation";
import { applyLanguage, i18n, loadAudioStrings, loadVideoStrings, supportedLanguages, with_isolated_value_runs } from "@/i18n";
import { readBundle } from "@/i18n/test-bundles";
import { useToolFilesStore } from "@/local-ai";
import { useVideoEditStore, useVideoUpscaleStore } from "@/media";
import { type FakeHandler, type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type PricingModel, usePricingCatalogStore } from "@/pricing";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { conform_plan } from "@/test/conform-plans";
import { stubObjectUrls } from "@/test/object-urls";
import { type AllowedNames, TextScanner, pseudo_bundle } from "@/test/rendered-texts";
import { BUILT_IN_VIDEO_MODELS, useVideoGenerationStore } from "@/video-generation";
import { App } from "./App";
import { VIEW_TABLE } from "./views";

// Arabic: right to left, and without an audio catalogue, so the audio views show their English.
const LANGUAGE = "ar";

// Names that read the same in every language, each with why it stands unmarked.
const ALLOWED: AllowedNames[] = [
  { names: ["Korvane"], reason: "the product's name" },
  { names: ["LTR", "RTL"], reason: "the prompt direction toggle names the direction it switches to" },
  { names: ["Toggle Sidebar", "Close"], reason: "the UI kit's screen-reader names of its own controls: the kit reads no translations" },
  {
    names: ["png", "PNG", "mp4", "MP4", "glb", "GLB", "FBX", "OBJ", "zip", "webp", "WebP", "JPEG", "jpg", "wav", "mp3", "m4a", "MB", "KB", "px"],
    reason: "file formats and units",
  },
  {
    names: [
      ...BUILT_IN_VIDEO_MODELS.map((model) => model.displayName),
      ...image_model_list(null).flatMap((model) => [model.label, model.shortLabel]),
      ...FALLBACK_AUDIO_MODELS.map((model) => model.name),
      "Hunyuan 3D 3.1",
    ],
    reason: "the built-in models' names, as their makers write them",
  },
  { names: FALLBACK_AUDIO_MODELS.flatMap((model) => model.audio.voices), reason: "the speech models' voice names" },
  { names: supportedLanguages.map((language) => language.nativeName), reason: "each language's name as its speakers write it" },
  { names: ["Clarity 4×", "Cutout Pro", "Mesh One"], reason: "the fixture catalogue's model names, which the server sends as they are" },
  { names: ["veo-3.1-generate-preview"], reason: "an activity card names its model by id once the catalogue no longer lists it" },
];

// What the fixture's server and native side answer in English, which the views show as it
// arrives: a server's own sentence, and the system's reasons and paths after a 3D library
// sentence.
const SERVER_SENTENCE = "provider_rejected: The provider refused this prompt.";
const ARRIVING = [SERVER_SENTENCE, "Permission denied"];

const HOME = "/home/ana";
const GALLERY = `${HOME}/Pictures/Korvane`;
const MODELS = `${HOME}/.local/share/com.korvane.desktop/models`;
const LIBRARY = `${HOME}/.local/share/com.korvane.desktop/models-3d`;

// A PNG's signature and header chunk: enough for the readers of an image's size.
function png_header(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  bytes.set([8, 6, 0, 0, 0], 24);
  return bytes;
}

const now = Date.now();
const minutesAgo = (minutes: number) => now - minutes * 60_000;

const CATALOGUE: PricingModel[] = [
  {
    featured: true,
    isNew: false,
    id: "korvane-upscale-4x",
    displayName: "Clarity 4×",
    modality: "image",
    capabilities: { tool: "upscale", aspectRatios: [], supportsThinkingLevel: false, supportsSearchGrounding: false, supportsMultiTurn: false },
    operations: { generate: { baseCredits: 1 } },
  },
  {
    featured: false,
    isNew: true,
    id: "korvane-cutout",
    displayName: "Cutout Pro",
    modality: "image",
    capabilities: {
      tool: "background-removal",
      downscalesOutput: true,
      aspectRatios: [],
      supportsThinkingLevel: false,
      supportsSearchGrounding: false,
      supportsMultiTurn: false,
    },
    operations: { generate: { baseCredits: 3 } },
  },
  {
    featured: false,
    isNew: false,
    id: "maker/mesh-one",
    displayName: "Mesh One",
    modality: "3d",
    capabilities: {
      aspectRatios: [],
      supportsThinkingLevel: false,
      supportsSearchGrounding: false,
      supportsMultiTurn: false,
      supportsImageInput: true,
      exclusivePromptOrImage: true,
      maxPromptChars: 1_024,
    },
    operations: { generate: { unit: "model", baseCredits: 40 } },
  },
];

// The message of what `run` throws.
async function thrown(run: () => unknown): Promise<string> {
  try {
    await run();
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("nothing was thrown");
}

function native(fsFiles: Map<string, { size: number; mtime: number; bytes?: Uint8Array }>): Record<string, FakeHandler> {
  const entry = (path: string) => fsFiles.get(path);
  const refuse = (code: string) => () => {
    throw code;
  };
  return {
    webview_status: () => ({ version: "2.50.6", major: 250, supported: true, minimum: 240 }),
    log_client_info: () => null,
    log_client_error: () => null,
    set_region_capture_hotkey_enabled: () => null,
    cpu_status: () => ({ supported: true, unsupportedReason: null }),
    gpu_status: () => ({
      supported: true,
      unsupportedReason: null,
      adapters: [{ name: "Radeon RX 6600", vramMb: 8176, discrete: true }],
      selected: { name: "Radeon RX 6600", vramMb: 8176, discrete: true },
      recommended: true,
    }),
    check_model_exists: () => false,
    check_model_download_source: () => true,
    get_models_directory: () => MODELS,
    get_default_models_directory: () => MODELS,
    estimate_upscale_output_size: () => ({ processedWidth: 1024, processedHeight: 768, outputWidth: 4096, outputHeight: 3072, willBeCapped: true }),
    interface_api_base: () => "http://127.0.0.1:9",
    "plugin:http|fetch": refuse("connect: Connection refused"),
    "plugin:app|version": () => "1.9.5",
    check_for_app_update: refuse("network_error"),
    get_api_key: () => null,
    "plugin:path|resolve_directory": (args) => ((args as { directory: number }).directory === 0 ? HOME : `${HOME}/Pictures`),
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:path|dirname": (args) => (args as { path: string }).path.replace(/\/[^/]*$/, ""),
    "plugin:fs|exists": (args) => fsFiles.has((args as { path: string }).path) || (args as { path: string }).path === GALLERY,
    "plugin:fs|mkdir": () => null,
    "plugin:fs|write_file": () => null,
    "plugin:fs|remove": () => null,
    "plugin:fs|read_dir": (args) => {
      const folder = (args as { path: string }).path;
      return [...fsFiles.keys()]
        .filter((path) => path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes("/"))
        .map((path) => ({ name: path.slice(folder.length + 1), isFile: true, isDirectory: false, isSymlink: false }));
    },
    "plugin:fs|stat": (args) => {
      const found = entry((args as { path: string }).path);
      if (!found) throw "No such file or directory (os error 2)";
      return { isFile: true, isDirectory: false, isSymlink: false, size: found.size, mtime: found.mtime };
    },
    "plugin:fs|read_file": (args) => {
      const found = entry((args as { path: string }).path);
      if (!found?.bytes) throw "No such file or directory (os error 2)";
      return [...found.bytes];
    },
    asset_url: (args) => `asset://localhost${(args as { path: string }).path}`,
    create_gallery_thumbnail: refuse("processing_failed"),
    read_image_metadata: () => null,
    read_video_metadata: () => null,
    video_keyframes: () => [0, 2, 4],
    validate_gallery_folder: () => null,
    validate_model_library: () => ({ path: LIBRARY }),
    get_default_model_library_directory: () => LIBRARY,
    inspect_model_library_migration: () => ({ path: `${HOME}/Documents/models-3d`, files: 12, bytes: 1_572_864 }),
    find_blender: () => ({ path: "/usr/bin/blender", version: "4.2.1" }),
    list_capture_windows: () => [],
    plan_video_conform: () =>
      conform_plan({ source_width: 3840, source_height: 2160, source_seconds: 12.5, target_seconds: 10, already_conforms: false, needs_scaling: true, needs_trimming: true }),
    "plugin:dialog|open": () => null,
  };
}

async function settle() {
  let last = "";
  for (let round = 0; round < 200; round++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const shown = document.body.innerHTML;
    const waiting = document.querySelector("[data-slot=view-placeholder], [data-status=checking]");
    if (shown === last && !waiting) return;
    last = shown;
  }
}

const scanner = new TextScanner(ALLOWED, ARRIVING);
// Each fault once, with the first place it was seen.
const finds = new Map<string, string>();
function record(where: string) {
  for (const find of scanner.scan(document.body)) {
    const key = `${find.problem}: ${find.where}: ${find.text}`;
    if (!finds.has(key)) finds.set(key, where);
  }
}

const TRIGGERS = [
  "select-trigger",
  "dropdown-menu-trigger",
  "dialog-trigger",
  "sheet-trigger",
  "accordion-trigger",
  "collapsible-trigger",
]
  .map((slot) => `[data-slot=${slot}]`)
  .join(", ");

const label_of = (element: Element) =>
  element.getAttribute("aria-label") || element.getAttribute("data-slot") || element.tagName.toLowerCase();

// Opens each menu, select, dialog and section of what is shown, one at a time, and checks what
// each shows.
async function visit_popups(where: string, within: Element) {
  const triggers = [...within.querySelectorAll<HTMLElement>(TRIGGERS)].filter(
    (trigger) => !trigger.hasAttribute("disabled") && trigger.getAttribute("data-disabled") === null,
  );
  for (const [index, trigger] of triggers.entries()) {
    if (!trigger.isConnected) continue;
    const slot = trigger.getAttribute("data-slot");
    const stays = slot === "accordion-trigger" || slot === "collapsible-trigger";
    if (slot === "select-trigger" || slot === "dropdown-menu-trigger") fireEvent.keyDown(trigger, { key: "Enter" });
    else fireEvent.click(trigger);
    await settle();
    record(`${where} › ${index} ${label_of(trigger)}`);
    if (!stays) {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      await settle();
    }
  }
}

const viewArea = () => document.querySelector("[data-slot=sidebar-inset]")!;

async function show(view: ViewId, where: string = view) {
  await act(async () => useNavigationStore.getState().setActiveView(view));
  await settle();
  record(where);
  await visit_popups(where, viewArea());
}

const ALL_VIEWS: ViewId[] = ["generate", ...VIEW_TABLE.flatMap((entry) => entry.ids)];

describe("the interface in a right-to-left pseudo-language", () => {
  let fake: FakeTransport;

  beforeAll(async () => {
    stubObjectUrls();
    vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width: 1024, height: 768, close: () => undefined })));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const fsFiles = new Map([
      [`${GALLERY}/20260105-101500123.png`, { size: 2_411_520, mtime: minutesAgo(30), bytes: png_header(1024, 768) }],
      [`${GALLERY}/20260105-102000456.mp4`, { size: 18_874_368, mtime: minutesAgo(20) }],
      [`${HOME}/Videos/مرفأ.mp4`, { size: 250_000_000, mtime: minutesAgo(90) }],
    ]);
    fake = installFakeTransport(native(fsFiles));
    await applyLanguage(LANGUAGE);
    await loadVideoStrings(LANGUAGE);
    await loadAudioStrings(LANGUAGE);
    for (const ns of ["common", "video"]) {
      i18n.addResourceBundle(LANGUAGE, ns, with_isolated_value_runs(pseudo_bundle(readBundle("en", ns)!)), true, true);
    }
    useSettingsStore.setState({
      language: LANGUAGE,
      galleryFolder: GALLERY,
      uiMode: "advanced",
      upscaleModel: "standard",
      upscaleUseRestore: true,
      upscaleUseSharpen: false,
    });
    useConnectionStatusStore.setState({ status: "disconnected" });
    useAccountStore.setState({
      status: "connected",
      apiKey: "kv_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH",
      credits: { remaining: 1234.5, total: 2000, expiresAt: "2026-03-01T00:00:00Z" },
      usage: {
        totalGenerations: 14,
        totalCreditsCharged: 512.25,
        byModel: [{ modality: "video", modelId: "veo-3.1-generate-preview", generationCount: 3, creditsCharged: 420 }],
        recent: [{ modelId: "veo-3.1-generate-preview", operation: "generate", creditsCharged: 140, status: "completed", createdAt: "2026-01-05T10:15:00Z" }],
      },
    });
    const failed = (id: string, operation: "image-generation" | "video-generation" | "video-upscale" | "video-edit" | "3d-generation", error: string) => ({
      id,
      operation,
      modelId: "veo-3.1-generate-preview",
      startedAt: minutesAgo(12),
      status: "failed" as const,
      updatedAt: minutesAgo(9),
      seen: false,
      error,
    });
    // The failures as the job client words them, and one the server worded.
    const noInput = () => build_3d_job_form({ model: "maker/mesh-one", prompt: "", sources: [] }, {} as never);
    const badExtension = () => build_video_edit_form({ model: "m", prompt: "on", inputVideo: null } as never, 12);
    useActivityStore.setState({
      entries: [
        failed("6f1d9b1e-0c43-4a47-9a32-5d8a8b0a1c02", "video-edit", await thrown(badExtension)),
        failed("6f1d9b1e-0c43-4a47-9a32-5d8a8b0a1c03", "image-generation", SERVER_SENTENCE),
        failed("6f1d9b1e-0c43-4a47-9a32-5d8a8b0a1c04", "3d-generation", await thrown(noInput)),
        failed("6f1d9b1e-0c43-4a47-9a32-5d8a8b0a1c05", "video-upscale", new UnreadableResultError(null).message),
      ],
    });
    useToolFilesStore.getState().setSourceFile("upscale", new File([png_header(1024, 768) as BlobPart], "صورة.png", { type: "image/png" }));
    useVideoUpscaleStore.getState().set({
      source: { path: `${HOME}/Videos/مرفأ.mp4`, name: "مرفأ.mp4", bytes: 250_000_000, width: 3840, height: 2160, seconds: 12.5 },
    });
    void useVideoEditStore;
  });
  afterAll(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("shows only marked texts and isolated values in every view, menu and dialog", async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <DocumentDirectionProvider>
          <App />
        </DocumentDirectionProvider>
      </I18nextProvider>,
    );
    // Before the catalogue: the built-in video models, each with its parameters.
    for (const model of BUILT_IN_VIDEO_MODELS.filter((m) => m.capabilities.parameters?.length)) {
      await act(async () => useVideoGenerationStore.getState().setModelId(model.id));
      await show(model.operations.includes("generate") ? "video-generate" : "video-edit", `video ${model.id}`);
    }
    for (const view of ALL_VIEWS) await show(view);

    // The cloud tools, priced by the catalogue.
    await act(async () => {
      usePricingCatalogStore.setState({ models: CATALOGUE });
      useSettingsStore.setState({ toolCloudModels: { upscale: "korvane-upscale-4x", "background-removal": "korvane-cutout" } });
    });
    for (const view of ["upscale", "background-remover"] as const) await show(view, `${view} in the cloud`);

    // A build that cannot download models names the folder instead.
    await act(async () => useSettingsStore.setState({ toolCloudModels: {} }));
    fake.setHandler("check_model_download_source", () => false);
    await show("depth-map-generator", "no download source");

    // Failures of the native side, each where the user meets it.
    await act(async () => useNavigationStore.getState().setActiveView("settings"));
    await settle();
    fake.setHandler("plugin:dialog|open", () => `${GALLERY}/models`);
    fake.setHandler("validate_model_library", () => {
      throw "The 3D model library must be separate from the Gallery folder";
    });
    fake.setHandler("inspect_model_library_migration", () => {
      throw "Model library is not writable: Permission denied";
    });
    for (const slot of ["settings-gallery", "settings-model-library"]) {
      const buttons = viewArea().querySelectorAll<HTMLElement>(`[data-slot=${slot}] button`);
      fireEvent.click(buttons[buttons.length - 1]);
      await settle();
    }
    expect(viewArea().querySelectorAll("[data-slot^=settings-] [role=alert]")).toHaveLength(2);
    record("settings, refused folders");
    fake.setHandler("inspect_model_library_migration", () => ({ path: `${HOME}/Documents/models-3d`, files: 12, bytes: 1_572_864 }));
    fake.setHandler("migrate_model_library", () => {
      throw `A different file already exists at ${HOME}/Documents/models-3d/chair.glb`;
    });
    const library = viewArea().querySelectorAll<HTMLElement>("[data-slot=settings-model-library] button");
    fireEvent.click(library[library.length - 1]);
    await settle();
    const move = document.querySelectorAll<HTMLElement>("[role=dialog] button");
    fireEvent.click(move[move.length - 1]);
    await settle();
    expect(document.querySelector("[role=dialog] [role=alert]")).not.toBeNull();
    record("settings, refused move");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await settle();

    fake.setHandler("validate_model_library", () => {
      throw "Model library is not writable: Permission denied";
    });
    await show("3d", "3d with a catalogue model");
    const prompt = viewArea().querySelector<HTMLTextAreaElement>("[data-testid=model-generation-form] textarea");
    fireEvent.change(prompt!, { target: { value: "a chair" } });
    await settle();
    const footer = viewArea().querySelectorAll<HTMLElement>("[data-testid=model-generation-footer] button");
    fireEvent.click(footer[footer.length - 1]);
    await settle();
    expect(viewArea().querySelector("[data-testid=model-generation-error]")).not.toBeNull();
    record("3d, refused library");

    fake.setHandler("plugin:dialog|open", () => `${HOME}/Videos/مرفأ.mp4`);
    fake.setHandler("plan_video_conform", () => {
      throw "processing_failed";
    });
    await show("video-upscale", "video upscale, unreadable clip");
    const choose = viewArea().querySelector<HTMLElement>("[data-action=choose-video]");
    fireEvent.click(choose!);
    await settle();
    expect(viewArea().querySelector("[data-slot=upscale-error]")).not.toBeNull();
    record("video upscale, unreadable clip");

    // The sidebar's own menus and sheets, once.
    await visit_popups("sidebar", document.querySelector("[data-slot=sidebar]")!);

    expect([...finds].map(([find, where]) => `${where}: ${find}`)).toEqual([]);
  }, 300_000);
});
