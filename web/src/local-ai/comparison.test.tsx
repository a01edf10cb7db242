import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { base64ToBytes, bytesToBase64 } from "@/platform/base64";
import { type FakeStorePlugin, createFakeStorePlugin } from "@/platform/testing/fake-store-plugin";
import { type FakeHandler, type FakeTransport } from "@/platform/testing/fake-transport";
import { type Deferred, deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";

const t = (key: string) => englishI18n.t(key);

// The application's local data folder of the fs plugin, in memory. Reads can be held back
// per path to stand for a slow disk.
function createFakeDisk() {
  const files = new Map<string, Uint8Array>();
  const folders = new Set<string>();
  const held = new Map<string, Deferred<void>>();
  let failWrites = false;
  const at = (args: unknown) => {
    const { path, options } = args as { path: string; options?: { baseDir?: string } };
    expect(options?.baseDir).toBe("AppLocalData");
    return path;
  };
  const handlers: Record<string, FakeHandler> = {
    "plugin:fs|mkdir": (args) => {
      expect((args as { options: { recursive: boolean } }).options.recursive).toBe(true);
      folders.add(at(args));
      return null;
    },
    "plugin:fs|write_file": (args) => {
      if (failWrites) throw "Permission denied";
      files.set(at(args), base64ToBytes((args as { data: string }).data));
      return null;
    },
    "plugin:fs|read_file": async (args) => {
      const path = at(args);
      await held.get(path)?.promise;
      const bytes = files.get(path);
      if (!bytes) throw `No such file or directory: ${path}`;
      return bytesToBase64(bytes);
    },
  };
  return {
    files,
    folders,
    handlers,
    hold(path: string) {
      const d = deferred<void>();
      held.set(path, d);
      return () => {
        held.delete(path);
        d.resolve();
      };
    },
    failWrites: (fail: boolean) => {
      failWrites = fail;
    },
  };
}

type Disk = ReturnType<typeof createFakeDisk>;

// A page load: fresh modules, so a new comparison store that reads its file, as after a
// restart of the program.
async function loadPage(plugin: FakeStorePlugin, disk: Disk) {
  vi.resetModules();
  const { installFakeTransport } = await import("@/platform/testing/fake-transport");
  const fake: FakeTransport = installFakeTransport({ ...plugin.handlers, ...disk.handlers, log_client_error: () => null });
  const storeModule = await import("./comparison-workspace-store");
  const { ComparisonView } = await import("./comparison-view");
  const store = storeModule.useComparisonWorkspaceStore;
  await new Promise<void>((resolve) => {
    if (store.persist.hasHydrated()) resolve();
    else store.persist.onFinishHydration(() => resolve());
  });
  return { fake, store, ...storeModule, ComparisonView };
}

// A store file holding the pair a.png (before) and b.png (after), as a previous run saved it.
const savedPair = () =>
  createFakeStorePlugin({
    "comparison.json": {
      "comparison-workspace": JSON.stringify({
        state: { a: { name: "a.png", type: "image/png" }, b: { name: "b.png", type: "image/png" }, swapped: false, mode: "compare" },
        version: 0,
      }),
    },
  });

const Wrapper = ({ children }: { children: ReactNode }) => (
  <WithEnglish>
    <TooltipProvider>{children}</TooltipProvider>
  </WithEnglish>
);

const png = (name: string, bytes: number[]) => new File([new Uint8Array(bytes)], name, { type: "image/png" });

const zone = (role: "before" | "after") => screen.getByRole("button", { name: t(`comparisonView.choose.${role}`) });

function choose(role: "before" | "after", file: File) {
  const input = zone(role).querySelector("input[type=file]") as HTMLInputElement;
  fireEvent.change(input, { target: { files: [file] } });
}

const slotName = (role: "before" | "after") =>
  zone(role).querySelector('[data-slot="comparison-slot-name"]')?.textContent;

let urls: ReturnType<typeof stubObjectUrls>;
// The name of the file an image of the frame shows.
const shownName = (label: string) => {
  const image = screen.queryByAltText(label) as HTMLImageElement | null;
  return image ? (urls.made.get(image.getAttribute("src")!) as File).name : null;
};

beforeEach(() => {
  urls = stubObjectUrls();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("comparison workspace store", () => {
  it("maps the roles onto the slots by the swap", async () => {
    const page = await loadPage(createFakeStorePlugin(), createFakeDisk());
    const cases: [boolean, "before" | "after", "a" | "b"][] = [
      [false, "before", "a"],
      [false, "after", "b"],
      [true, "before", "b"],
      [true, "after", "a"],
    ];
    for (const [swapped, role, slot] of cases) {
      page.store.setState({ swapped });
      expect([swapped, role, page.store.getState().physicalSlotFor(role), page.physical_slot_for(role, swapped)]).toEqual([
        swapped,
        role,
        slot,
        slot,
      ]);
    }
  });

  it("writes only the pair, the swap and the mode, and a reset empties them", async () => {
    const plugin = createFakeStorePlugin();
    const page = await loadPage(plugin, createFakeDisk());
    const s = page.store.getState();
    s.setMeta("before", { name: "x.png", type: "image/png" });
    s.swap();
    s.setMeta("before", { name: "y.webp", type: "image/webp" });
    s.setMode("after");
    await waitFor(() => expect(plugin.savedRecord("comparison.json", "comparison-workspace")?.state.mode).toBe("after"));
    expect(plugin.savedRecord("comparison.json", "comparison-workspace")).toEqual({
      state: { a: { name: "x.png", type: "image/png" }, b: { name: "y.webp", type: "image/webp" }, swapped: true, mode: "after" },
      version: 0,
    });
    expect(page.store.getState().metaFor("after")).toEqual({ name: "x.png", type: "image/png" });
    expect(page.slot_record_of(new File([], "raw"))).toEqual({ name: "raw", type: "application/octet-stream" });
    page.store.getState().reset();
    await waitFor(() => expect(plugin.savedRecord("comparison.json", "comparison-workspace")?.state.mode).toBe("compare"));
    expect(plugin.savedRecord("comparison.json", "comparison-workspace")?.state).toEqual({
      a: null,
      b: null,
      swapped: false,
      mode: "compare",
    });
  });
});

describe("ComparisonView", () => {
  it("keeps the chosen bytes in the slots and brings the pair back swapped, with its mode, after a restart", async () => {
    const plugin = createFakeStorePlugin();
    const disk = createFakeDisk();
    const first = await loadPage(plugin, disk);
    const view = render(<first.ComparisonView />, { wrapper: Wrapper });
    expect(screen.getByText(t("comparisonView.emptyTitle"))).toBeTruthy();
    expect((screen.getByRole("button", { name: t("comparisonView.swap") }) as HTMLButtonElement).disabled).toBe(true);

    choose("before", png("small.png", [1, 2, 3]));
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("small.png"));
    expect(screen.queryAllByRole("radio")).toHaveLength(0);
    choose("after", new File([new Uint8Array([9, 8])], "large", { type: "image/jpeg" }));
    await waitFor(() => expect(shownName(t("comparisonView.after"))).toBe("large"));
    expect(screen.getAllByRole("radio").map((r) => r.textContent)).toEqual(["After", "Before", "Compare"]);
    expect(disk.folders).toEqual(new Set(["comparison"]));
    expect([...disk.files.entries()].map(([path, bytes]) => [path, Array.from(bytes)])).toEqual([
      ["comparison/a.bin", [1, 2, 3]],
      ["comparison/b.bin", [9, 8]],
    ]);

    fireEvent.click(screen.getByRole("button", { name: t("comparisonView.swap") }));
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("large"));
    fireEvent.click(screen.getByRole("radio", { name: "Before" }));
    await waitFor(() => expect(plugin.savedRecord("comparison.json", "comparison-workspace")?.state.mode).toBe("before"));
    view.unmount();

    const second = await loadPage(plugin, disk);
    expect(second.store.getState()).toMatchObject({ swapped: true, mode: "before" });
    render(<second.ComparisonView />, { wrapper: Wrapper });
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("large"));
    expect([slotName("before"), slotName("after")]).toEqual(["large", "small.png"]);
    expect(document.querySelector('[data-slot="image-compare"]')?.getAttribute("data-mode")).toBe("before");
    const restored = await (urls.made.get(screen.getByAltText("Before").getAttribute("src")!) as File).arrayBuffer();
    expect(Array.from(new Uint8Array(restored))).toEqual([9, 8]);
    expect((urls.made.get(screen.getByAltText("Before").getAttribute("src")!) as File).type).toBe("image/jpeg");
  });

  it("empties a role whose slot file is gone, says so, and keeps the other", async () => {
    const plugin = savedPair();
    const disk = createFakeDisk();
    disk.files.set("comparison/b.bin", new Uint8Array([7]));
    const page = await loadPage(plugin, disk);
    render(<page.ComparisonView />, { wrapper: Wrapper });
    await screen.findByText(t("comparisonView.restoreFailed"));
    await waitFor(() => expect(shownName(t("comparisonView.after"))).toBe("b.png"));
    expect(shownName(t("comparisonView.before"))).toBeNull();
    expect([slotName("before"), slotName("after")]).toEqual([t("comparisonView.emptySlot"), "b.png"]);
    expect(page.store.getState().a).toBeNull();

    choose("before", png("new.png", [5]));
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("new.png"));
    expect(screen.queryByText(t("comparisonView.restoreFailed"))).toBeNull();
  });

  it("drops the answer of a restore that a newer one superseded", async () => {
    const plugin = savedPair();
    const disk = createFakeDisk();
    disk.files.set("comparison/a.bin", new Uint8Array([1]));
    disk.files.set("comparison/b.bin", new Uint8Array([2]));
    const releaseA = disk.hold("comparison/a.bin");
    const page = await loadPage(plugin, disk);
    render(<page.ComparisonView />, { wrapper: Wrapper });
    // Before reads a.bin, which is slow; the swap makes before read b.bin, which answers first.
    await waitFor(() => expect(shownName(t("comparisonView.after"))).toBe("b.png"));
    const releaseA2 = disk.hold("comparison/a.bin");
    fireEvent.click(screen.getByRole("button", { name: t("comparisonView.swap") }));
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("b.png"));
    releaseA();
    await act(async () => undefined);
    expect(shownName(t("comparisonView.before"))).toBe("b.png");
    releaseA2();
    await waitFor(() => expect(shownName(t("comparisonView.after"))).toBe("a.png"));
    expect(shownName(t("comparisonView.before"))).toBe("b.png");
  });

  it("clears and swaps without writing or opening the chooser, and a failed write keeps the role", async () => {
    const disk = createFakeDisk();
    const page = await loadPage(createFakeStorePlugin(), disk);
    render(<page.ComparisonView />, { wrapper: Wrapper });
    choose("before", png("one.png", [1]));
    choose("after", png("two.png", [2]));
    await waitFor(() => expect(slotName("after")).toBe("two.png"));
    await waitFor(() => expect(shownName(t("comparisonView.after"))).toBe("two.png"));
    const writes = () => page.fake.callsTo("plugin:fs|write_file").length;
    expect(writes()).toBe(2);

    const openChooser = vi.spyOn(HTMLInputElement.prototype, "click");
    const clear = within(zone("before")).getByRole("button", { name: t("comparisonView.clearSlot") });
    fireEvent.keyDown(clear, { key: "Enter" });
    fireEvent.click(clear);
    expect(openChooser).not.toHaveBeenCalled();
    expect(slotName("before")).toBe(t("comparisonView.emptySlot"));
    expect(shownName(t("comparisonView.before"))).toBeNull();
    expect(disk.files.has("comparison/a.bin")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: t("comparisonView.swap") }));
    await waitFor(() => expect(shownName(t("comparisonView.before"))).toBe("two.png"));
    expect(writes()).toBe(2);

    disk.failWrites(true);
    choose("before", png("three.png", [3]));
    await waitFor(() => expect(page.fake.callsTo("plugin:fs|write_file").length).toBe(3));
    await act(async () => undefined);
    expect(slotName("before")).toBe("two.png");
    expect(shownName(t("comparisonView.before"))).toBe("two.png");
    expect(page.store.getState().metaFor("before")).toEqual({ name: "two.png", type: "image/png" });

    fireEvent.click(screen.getByRole("button", { name: t("comparisonView.clearBoth") }));
    await waitFor(() => expect(screen.getByText(t("comparisonView.emptyTitle"))).toBeTruthy());
    expect(page.store.getState()).toMatchObject({ a: null, b: null, swapped: false, mode: "compare" });
  });
});
