import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { setTransport } from "@/platform/transport";
import { useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { useViewerModelStore } from "@/state/viewer-model-store";
import type { JobResult } from "@/generation";
import { usePricingCatalogStore } from "@/pricing";
import { deferred as settle } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { BUILT_IN_3D_MODEL } from "./generation-form";
import { ModelLibraryError } from "./glb";
import type { LibraryModel, ModelStats } from "./model-library";
import { DEFAULT_VIEWER_OPTIONS, type ModelViewerOptions } from "./model-viewer";

const en = (key: string) => englishI18n.t(key);

// The viewer is replaced by one whose load the test settles.
interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const viewers: FakeViewer[] = [];
let constructorFails = false;

class FakeViewer {
  loadResult = deferred<ModelStats | null>();
  options: ModelViewerOptions[] = [];
  fits: (string | undefined)[] = [];
  disposed = false;
  thumbnails: ModelViewerOptions[] = [];
  readonly onLost: () => void;
  constructor(_container: HTMLElement, onLost: () => void) {
    if (constructorFails) throw new Error("no WebGL");
    this.onLost = onLost;
    viewers.push(this);
  }
  load = vi.fn(() => this.loadResult.promise);
  setOptions(options: ModelViewerOptions) {
    this.options.push({ ...options });
  }
  fit(view?: string) {
    this.fits.push(view);
  }
  async snapshot() {
    return new Uint8Array([0x89]);
  }
  async thumbnail(look: ModelViewerOptions) {
    this.thumbnails.push({ ...look });
    return new Uint8Array([0x52]);
  }
  dispose() {
    this.disposed = true;
  }
}

vi.mock("./model-viewer", async (original) => ({
  ...(await original<typeof import("./model-viewer")>()),
  ModelViewer: vi.fn(function (this: unknown, container: HTMLElement, onLost: () => void) {
    return new FakeViewer(container, onLost);
  }),
}));

const library = vi.hoisted(() => ({
  list: vi.fn(),
  save: vi.fn(),
  load: vi.fn(),
  thumbnail: vi.fn(),
  metadata: vi.fn(),
  exportFile: vi.fn(),
  validate: vi.fn(),
}));
vi.mock("./model-library", async (original) => ({
  ...(await original<typeof import("./model-library")>()),
  list_library_models: library.list,
  save_library_model: library.save,
  load_library_model: library.load,
  write_library_thumbnail: library.thumbnail,
  write_library_metadata: library.metadata,
  export_model_file: library.exportFile,
  validate_library_folder: library.validate,
}));

const generation = vi.hoisted(() => ({ run: vi.fn() }));
vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  run_3d_job: generation.run,
}));

const obj = vi.hoisted(() => ({ build: vi.fn() }));
vi.mock("./obj-export", () => ({ build_obj_package: obj.build }));

const { ModelViewerView, LOAD_TIMEOUT_MS } = await import("./model-viewer-view");
const { BlenderSettings } = await import("./blender-settings");

const STATS: ModelStats = { triangles: 12, meshes: 1, materials: 1, textures: 0, uvMeshes: 1, dimensions: [1, 2.345, 0.5] };
const ID = "1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__cube.glb";
const entry = (fields: Partial<LibraryModel> = {}): LibraryModel => ({ id: ID, name: "cube.glb", size: 100, savedAt: 1700000000000, ...fields });

let transport: FakeTransport;

beforeEach(() => {
  viewers.length = 0;
  constructorFails = false;
  transport = installFakeTransport();
  for (const fn of Object.values(library)) fn.mockReset();
  library.list.mockResolvedValue([]);
  library.exportFile.mockResolvedValue(true);
  obj.build.mockReset();
  useViewerModelStore.setState({ model: null });
  useSettingsStore.setState({ blenderPath: null, modelLibraryFolder: null, modelDisplayOpen: true });
});

afterEach(() => {
  vi.useRealTimers();
});

const renderView = () =>
  render(
    <WithEnglish>
      <ModelViewerView />
    </WithEnglish>,
  );

const showModel = (fields: { libraryId?: string } = {}) =>
  act(() => useViewerModelStore.getState().setModel({ name: "My:Cube.glb", bytes: new Uint8Array([1, 2, 3]), ...fields }));

async function readyModel(fields: { libraryId?: string } = {}) {
  renderView();
  showModel(fields);
  await waitFor(() => expect(viewers).toHaveLength(1));
  await act(async () => viewers[0].loadResult.resolve(STATS));
  await screen.findByTestId("model-details");
  return viewers[0];
}

describe("loading a model", () => {
  it.each([
    ["a ModelLibraryError", () => new ModelLibraryError("external"), "threeD.external"],
    ["any other failure", () => new Error("Empty geometry"), "threeD.loadFailed"],
  ])("shows %s's text, disposes the viewer and offers a retry", async (_label, error, key) => {
    renderView();
    showModel();
    await waitFor(() => expect(viewers).toHaveLength(1));
    await act(async () => viewers[0].loadResult.reject(error()));
    expect((await screen.findByRole("alert")).textContent).toContain(en(key));
    expect(viewers[0].disposed).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: en("threeD.retry") }));
    await waitFor(() => expect(viewers).toHaveLength(2));
  });

  it("answers graphics when no viewer can be made or the context is lost", async () => {
    constructorFails = true;
    renderView();
    showModel();
    expect((await screen.findByRole("alert")).textContent).toContain(en("threeD.graphics"));

    constructorFails = false;
    fireEvent.click(screen.getByRole("button", { name: en("threeD.retry") }));
    await waitFor(() => expect(viewers).toHaveLength(1));
    act(() => viewers[0].onLost());
    expect((await screen.findByRole("alert")).textContent).toContain(en("threeD.graphics"));
    expect(viewers[0].disposed).toBe(true);
  });

  it("gives up after 45 s", async () => {
    vi.useFakeTimers();
    renderView();
    showModel();
    expect(viewers).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(LOAD_TIMEOUT_MS - 1));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect((screen.getByRole("alert")).textContent).toContain(en("threeD.loadFailed"));
    expect(viewers[0].disposed).toBe(true);
    // A load that ends later changes nothing.
    await act(async () => viewers[0].loadResult.resolve(STATS));
    expect(screen.queryByTestId("model-details")).toBeNull();
  });

  it("ignores a load that ends after its model was replaced", async () => {
    renderView();
    showModel();
    await waitFor(() => expect(viewers).toHaveLength(1));
    act(() => useViewerModelStore.getState().setModel({ name: "b.glb", bytes: new Uint8Array([9]) }));
    await waitFor(() => expect(viewers).toHaveLength(2));
    expect(viewers[0].disposed).toBe(true);
    await act(async () => viewers[0].loadResult.resolve({ ...STATS, triangles: 999 }));
    expect(screen.queryByTestId("model-details")).toBeNull();
    await act(async () => viewers[1].loadResult.resolve(STATS));
    const details = await screen.findByTestId("model-details");
    expect((details).textContent).toContain("12");
    expect((details).textContent).not.toContain("999");
    expect((details).textContent).toContain("1 / 1");
    expect((details).textContent).toContain("1 × 2.35 × 0.5");
  });

  it("frames views from the keyboard, but not while typing or with a modifier", async () => {
    const viewer = await readyModel();
    const viewport = screen.getByTestId("model-viewport");
    const before = viewer.fits.length;
    fireEvent.keyDown(viewport, { key: "f", code: "KeyF" });
    fireEvent.keyDown(viewport, { key: "f", code: "KeyF", shiftKey: true });
    fireEvent.keyDown(viewport, { key: "z", code: "KeyZ" });
    const input = document.createElement("input");
    viewport.appendChild(input);
    fireEvent.keyDown(input, { key: "t", code: "KeyT" });
    expect(viewer.fits.slice(before)).toEqual(["front", undefined]);
  });
});

describe("the automatic thumbnail", () => {
  it("is taken once per id in a neutral look, the viewport keeping the user's look throughout", async () => {
    library.list.mockResolvedValue([entry({ metadata: { source: "generated", prompt: "a cube" } })]);
    const written = deferred<undefined>();
    library.thumbnail.mockReturnValue(written.promise);
    library.metadata.mockResolvedValue(undefined);
    const viewer = await readyModel({ libraryId: ID });
    await waitFor(() => expect(library.thumbnail).toHaveBeenCalledWith(expect.objectContaining({ id: ID }), new Uint8Array([0x52])));
    expect(viewer.thumbnails).toEqual([{ ...DEFAULT_VIEWER_OPTIONS, grid: false }]);

    // A look chosen while the thumbnail is still being stored shows at once and stays.
    fireEvent.click(screen.getByRole("radio", { name: en("threeD.clay") }));
    await waitFor(() => expect(viewer.options.at(-1)).toMatchObject({ mode: "clay", grid: true }));
    await act(async () => written.resolve(undefined));
    await waitFor(() => expect(library.metadata).toHaveBeenCalledTimes(1));
    expect(library.metadata.mock.calls[0][1]).toEqual({ source: "generated", prompt: "a cube", createdAt: 1700000000000, stats: STATS });
    await waitFor(() => expect(library.list.mock.calls.length).toBeGreaterThanOrEqual(2));
    expect(viewer.options.every((o) => o.grid)).toBe(true);
    expect(viewer.options.at(-1)).toMatchObject({ mode: "clay" });
    expect(viewer.thumbnails).toHaveLength(1);

    // Writing failed to show up in the listing: still no second thumbnail for the id.
    await waitFor(() => expect(library.list.mock.calls.length).toBeGreaterThanOrEqual(2));
    act(() => useViewerModelStore.getState().setModel({ name: "cube.glb", bytes: new Uint8Array([4]), libraryId: ID }));
    await waitFor(() => expect(viewers).toHaveLength(2));
    await act(async () => viewers[1].loadResult.resolve(STATS));
    await screen.findByTestId("model-details");
    expect(viewers[1].thumbnails).toEqual([]);
  });

  it("is not taken when the entry has a thumbnail and statistics", async () => {
    library.list.mockResolvedValue([entry({ thumbnailUrl: "http://x/t.webp", metadata: { stats: STATS } })]);
    const viewer = await readyModel({ libraryId: ID });
    await waitFor(() => expect(library.list).toHaveBeenCalled());
    expect(viewer.thumbnails).toEqual([]);
  });
});

describe("actions", () => {
  const openExport = async () => {
    fireEvent.keyDown(screen.getByRole("button", { name: new RegExp(en("threeD.exportMenu")) }), { key: "Enter" });
    return screen.findByRole("menu");
  };

  it("exports GLB under the sanitised name, ignoring a second action while one runs", async () => {
    await readyModel();
    const pending = deferred<boolean>();
    library.exportFile.mockReturnValue(pending.promise);
    fireEvent.click(within(await openExport()).getByText("GLB"));
    // Busy: the export menu cannot start another action.
    expect((screen.getByRole("button", { name: new RegExp(en("threeD.exportMenu")) }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: en("threeD.snapshot") }));
    await act(async () => pending.resolve(true));
    expect(library.exportFile).toHaveBeenCalledTimes(1);
    expect(library.exportFile).toHaveBeenCalledWith("My_Cube.glb", new Uint8Array([1, 2, 3]), "glb");
    expect((await screen.findByRole("status")).textContent).toContain(en("threeD.exported"));
  });

  it.each([
    ["written", async () => new Uint8Array([5]), true, "threeD.exported", null],
    ["cancelled", async () => new Uint8Array([5]), false, null, null],
    ["failing", async () => { throw new Error("Texture encoding unavailable"); }, true, null, "threeD.objFailed"],
  ])("exports an OBJ package: %s", async (_label, build, written, status, error) => {
    await readyModel();
    obj.build.mockImplementation(build);
    library.exportFile.mockResolvedValue(written);
    fireEvent.click(within(await openExport()).getByText("OBJ + MTL + Textures (.zip)"));
    await waitFor(() => expect(obj.build).toHaveBeenCalled());
    await waitFor(() => expect(screen.queryByText(en("threeD.objExporting"))).toBeNull());
    if (status) expect((screen.getByRole("status")).textContent).toContain(en(status));
    else expect(screen.queryByRole("status")).toBeNull();
    if (error) expect((screen.getByRole("alert")).textContent).toContain(en(error));
    else expect(screen.queryByRole("alert")).toBeNull();
    if (!error) expect(library.exportFile).toHaveBeenCalledWith("My_Cube-obj.zip", new Uint8Array([5]), "zip");
  });

  it("saves to the library once; the button is then disabled", async () => {
    await readyModel();
    library.save.mockResolvedValue(entry({ name: "My_Cube.glb" }));
    fireEvent.click(screen.getByRole("button", { name: en("threeD.save") }));
    expect((await screen.findByRole("status")).textContent).toContain(en("threeD.saved"));
    expect(library.save).toHaveBeenCalledWith("My:Cube.glb", new Uint8Array([1, 2, 3]), { source: "imported" });
    expect(useViewerModelStore.getState().model?.libraryId).toBe(ID);
    expect((screen.getByRole("button", { name: en("threeD.save") }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens a dropped file that is not a GLB with the invalid text", async () => {
    renderView();
    fireEvent.drop(screen.getByTestId("model-viewport"), { dataTransfer: { files: [new File(["x"], "notes.txt")] } });
    expect((await screen.findByRole("alert")).textContent).toContain(en("threeD.invalid"));
    expect(useViewerModelStore.getState().model).toBeNull();
  });

  it("opens a recent entry with its library id, and View all opens the 3D gallery", async () => {
    library.list.mockResolvedValue([entry({ thumbnailUrl: "http://x/t.webp", metadata: { stats: STATS } })]);
    library.load.mockResolvedValue(new Uint8Array([7]));
    renderView();
    fireEvent.click(await screen.findByTitle("cube.glb"));
    await waitFor(() => expect(useViewerModelStore.getState().model).toEqual({ name: "cube.glb", bytes: new Uint8Array([7]), libraryId: ID }));
    expect(screen.getByTitle("cube.glb").getAttribute("aria-current")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: en("threeD.viewAll") }));
    expect(useNavigationStore.getState()).toMatchObject({ activeView: "gallery", galleryFilter: "3d" });
  });

  it("offers a retry when the recent list cannot be read", async () => {
    library.list.mockRejectedValueOnce(new Error("denied")).mockResolvedValue([]);
    renderView();
    fireEvent.click(await screen.findByRole("button", { name: en("threeD.retry") }));
    expect(await screen.findByText(en("threeD.noSaved"))).toBeTruthy();
  });
});

describe("FBX export", () => {
  const chooseFbx = async (label: string) => {
    fireEvent.keyDown(screen.getByRole("button", { name: new RegExp(en("threeD.exportMenu")) }), { key: "Enter" });
    fireEvent.click(within(await screen.findByRole("menu")).getByText(label));
  };

  it("finds Blender, asks for a folder, saves the model first and shows the written path", async () => {
    useSettingsStore.setState({ blenderPath: "/opt/blender/blender", modelLibraryFolder: "/lib" });
    transport.setHandler("find_blender", () => ({ path: "/opt/blender-4.2/blender", version: "4.2.1" }));
    transport.setHandler("plugin:dialog|open", () => "/out");
    transport.setHandler("convert_model", () => "/out/korvane-fbx-1/model.fbx");
    library.save.mockResolvedValue(entry());
    await readyModel();
    await chooseFbx("FBX");
    expect((await screen.findByTestId("converted-path")).textContent).toContain("/out/korvane-fbx-1/model.fbx");
    expect((screen.getByRole("status")).textContent).toContain(en("threeD.exported"));
    expect(transport.callsTo("find_blender")[0].args).toEqual({ path: "/opt/blender/blender" });
    expect(useSettingsStore.getState().blenderPath).toBe("/opt/blender-4.2/blender");
    expect(transport.callsTo("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, title: en("threeD.exportFolder") },
    });
    expect(library.save).toHaveBeenCalledTimes(1);
    expect(transport.callsTo("convert_model")[0].args).toEqual({
      libraryId: ID,
      libraryRoot: "/lib",
      blender: "/opt/blender-4.2/blender",
      destination: "/out",
      format: "fbx",
    });
  });

  it("opens the Blender setup instead when Blender is not found, and never shows native texts", async () => {
    transport.setHandler("find_blender", () => {
      throw "Blender 4 or newer was not found";
    });
    await readyModel();
    await chooseFbx(en("threeD.fbxSetup"));
    expect((await screen.findByRole("dialog")).textContent).toContain(en("threeD.blenderHelp"));
    expect(transport.callsTo("plugin:dialog|open")).toHaveLength(0);
    expect((document.body).textContent).not.toContain("was not found");
  });

  it("shows convertFailed when Blender fails, and cancelling the folder does nothing", async () => {
    useSettingsStore.setState({ blenderPath: "/b/blender" });
    transport.setHandler("find_blender", () => ({ path: "/b/blender", version: "4.2.1" }));
    let folder: string | null = null;
    transport.setHandler("plugin:dialog|open", () => folder);
    transport.setHandler("convert_model", () => {
      throw "Blender conversion failed: exit status 1";
    });
    await readyModel({ libraryId: ID });
    await chooseFbx("FBX");
    await waitFor(() => expect(transport.callsTo("plugin:dialog|open")).toHaveLength(1));
    expect(transport.callsTo("convert_model")).toHaveLength(0);
    folder = "/out";
    await chooseFbx("FBX");
    expect((await screen.findByRole("alert")).textContent).toContain(en("threeD.convertFailed"));
    expect(library.save).not.toHaveBeenCalled();
    expect((document.body).textContent).not.toContain("exit status");
  });

  it("opens the Blender setup in a plain browser", async () => {
    await readyModel();
    setTransport(null);
    await chooseFbx(en("threeD.fbxSetup"));
    expect(await screen.findByRole("dialog")).toBeTruthy();
  });
});

describe("BlenderSettings", () => {
  const renderSettings = () =>
    render(
      <WithEnglish>
        <BlenderSettings />
      </WithEnglish>,
    );

  it("checks the stored path and shows its version", async () => {
    const check = deferred<unknown>();
    transport.setHandler("find_blender", () => check.promise);
    useSettingsStore.setState({ blenderPath: "/opt/blender/blender" });
    renderSettings();
    expect((screen.getByRole("status")).textContent).toContain(en("threeD.blenderChecking"));
    expect((screen.getByRole("button", { name: en("threeD.blenderFind") }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => check.resolve({ path: "/opt/blender/blender", version: "4.2.1" }));
    expect((screen.getByRole("status")).textContent).toContain(`${en("threeD.blenderReady")} 4.2.1`);
    expect((screen.getByTestId("blender-path")).textContent).toContain("/opt/blender/blender");
    fireEvent.click(screen.getByRole("button", { name: en("threeD.blenderClear") }));
    expect(useSettingsStore.getState().blenderPath).toBeNull();
    expect((screen.getByRole("status")).textContent).toContain(en("threeD.blenderMissing"));
    expect((screen.getByTestId("blender-path")).textContent).toContain("—");
    expect(screen.queryByRole("button", { name: en("threeD.blenderClear") })).toBeNull();
  });

  it("auto-finds and browses, storing the answered path, and shows the invalid text on failure", async () => {
    transport.setHandler("find_blender", (args) => {
      const path = (args as { path: string | null }).path;
      if (path === "/home/u/not-blender") throw "Select Blender 4 or newer";
      return { path: path ?? "/usr/bin/blender", version: "4.1.0" };
    });
    transport.setHandler("plugin:dialog|open", () => "/home/u/not-blender");
    renderSettings();
    expect((screen.getByRole("status")).textContent).toContain(en("threeD.blenderMissing"));
    fireEvent.click(screen.getByRole("button", { name: en("threeD.blenderFind") }));
    await waitFor(() => expect(useSettingsStore.getState().blenderPath).toBe("/usr/bin/blender"));
    expect(await screen.findByText(`${en("threeD.blenderReady")} 4.1.0`)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: en("threeD.blenderBrowse") }));
    expect(await screen.findByText(en("threeD.blenderInvalid"))).toBeTruthy();
    expect(transport.callsTo("plugin:dialog|open")[0].args).toEqual({
      options: { title: en("threeD.selectBlender"), multiple: false, directory: false },
    });
    expect(useSettingsStore.getState().blenderPath).toBe("/usr/bin/blender");
  });

  it("opens the download page, and shows the invalid text when that fails", async () => {
    transport.setHandler("plugin:shell|open", () => {
      throw "no handler";
    });
    renderSettings();
    fireEvent.click(screen.getByRole("button", { name: en("threeD.blenderDownload") }));
    expect(await screen.findByText(en("threeD.blenderInvalid"))).toBeTruthy();
    expect(transport.callsTo("plugin:shell|open")[0].args).toEqual({ path: "https://www.blender.org/download/", with: undefined });
  });

  it("cannot search outside the program", () => {
    setTransport(null);
    useSettingsStore.setState({ blenderPath: "/b/blender" });
    renderSettings();
    expect((screen.getByRole("status")).textContent).toContain(en("threeD.blenderMissing"));
    expect((screen.getByRole("button", { name: en("threeD.blenderFind") }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: en("threeD.blenderBrowse") }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("a generation from the side panel", () => {
  it("shows the progress overlay with the panel's stage, then the saved model and the reloaded recent list", async () => {
    usePricingCatalogStore.setState({ models: [{ ...BUILT_IN_3D_MODEL, id: "maker/one" }] });
    library.validate.mockResolvedValue("/library");
    library.save.mockResolvedValue(entry({ name: "model-3d-1.glb" }));
    const running = settle<JobResult>();
    generation.run.mockImplementation((_id: string, _values: unknown, options: { onStage: (stage: string) => void }) => {
      options.onStage("generating");
      return running.promise;
    });
    renderView();
    await waitFor(() => expect(library.list).toHaveBeenCalledTimes(1));
    fireEvent.change(screen.getByRole("textbox", { name: en("threeD.promptPlaceholder") }), { target: { value: "a chair" } });
    fireEvent.click(screen.getByRole("button", { name: en("threeD.generate") }));

    const overlay = await waitFor(() => {
      const shown = document.querySelector('[data-generation-overlay="generating"]');
      expect(shown).not.toBeNull();
      return shown as HTMLElement;
    });
    expect(within(screen.getByTestId("model-viewport")).getByText(en("threeD.create"))).toBeTruthy();
    expect(overlay.closest('[data-testid="model-viewport"]')).not.toBeNull();

    await act(async () => running.resolve({ file: new File([new Uint8Array([1, 2])], "result.glb"), interactionId: "" }));
    await waitFor(() => expect(document.querySelector("[data-generation-overlay]")).toBeNull());
    expect(useViewerModelStore.getState().model).toMatchObject({ name: "model-3d-1.glb", libraryId: ID });
    expect(library.list).toHaveBeenCalledTimes(2);
  });
});
