import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { assetUrl } from "./asset";
import { bytesToBase64 } from "./base64";
import { readClipboardText } from "./clipboard";
import { getCurrentDeepLinks, onDeepLinks } from "./deep-link";
import { openDialog, saveDialog } from "./dialog";
import * as fs from "./fs";
import { encodeWebp } from "./image";
import { dirname, join, resolveDirectory } from "./path";
import { openExternal } from "./shell";
import { storeDelete, storeGet, storeLoad, storeSave, storeSet } from "./store";
import * as win from "./window";

// Each binding, the command it must send and the exact argument record.
const table: [string, () => Promise<unknown>, string, unknown][] = [
  ["get_all_windows", () => win.getAllWindows(), "plugin:window|get_all_windows", undefined],
  [
    "create_webview_window",
    () => win.createWebviewWindow({ label: "capture-overlay", url: "index.html?window=capture-overlay", visible: false }),
    "plugin:webview|create_webview_window",
    { options: { label: "capture-overlay", url: "index.html?window=capture-overlay", visible: false } },
  ],
  ["set_position", () => win.setPosition("capture-overlay", { x: -1920, y: 0 }), "plugin:window|set_position",
    { label: "capture-overlay", value: { Physical: { x: -1920, y: 0 } } }],
  ["set_size", () => win.setSize("capture-overlay", { width: 3840, height: 1080 }), "plugin:window|set_size",
    { label: "capture-overlay", value: { Physical: { width: 3840, height: 1080 } } }],
  ["outer_position", () => win.outerPosition("main"), "plugin:window|outer_position", { label: "main" }],
  ["show", () => win.showWindow("main"), "plugin:window|show", { label: "main" }],
  ["hide", () => win.hideWindow("main"), "plugin:window|hide", { label: "main" }],
  ["close", () => win.closeWindow("main"), "plugin:window|close", { label: "main" }],
  ["set_focus", () => win.setFocus("main"), "plugin:window|set_focus", { label: "main" }],
  ["app version", () => win.appVersion(), "plugin:app|version", undefined],
  ["store load", () => storeLoad("settings.json"), "plugin:store|load", { path: "settings.json", options: undefined }],
  ["store get", () => storeGet(3, "korvane-settings"), "plugin:store|get", { rid: 3, key: "korvane-settings" }],
  ["store set", () => storeSet(3, "k", { a: 1 }), "plugin:store|set", { rid: 3, key: "k", value: { a: 1 } }],
  ["store delete", () => storeDelete(3, "k"), "plugin:store|delete", { rid: 3, key: "k" }],
  ["store save", () => storeSave(3), "plugin:store|save", { rid: 3 }],
  ["fs exists", () => fs.exists("/g/a.png"), "plugin:fs|exists", { path: "/g/a.png", options: undefined }],
  ["fs mkdir", () => fs.mkdir("models-3d", { baseDir: "AppLocalData", recursive: true }), "plugin:fs|mkdir",
    { path: "models-3d", options: { baseDir: "AppLocalData", recursive: true } }],
  ["fs read_dir", () => fs.readDir("/g"), "plugin:fs|read_dir", { path: "/g", options: undefined }],
  ["fs remove", () => fs.remove("/g/a.glb"), "plugin:fs|remove", { path: "/g/a.glb", options: undefined }],
  ["fs rename", () => fs.rename("/a", "/b"), "plugin:fs|rename", { oldPath: "/a", newPath: "/b", options: undefined }],
  ["fs stat", () => fs.stat("/a"), "plugin:fs|stat", { path: "/a", options: undefined }],
  ["path resolve_directory", () => resolveDirectory("Temp"), "plugin:path|resolve_directory",
    { directory: "Temp", path: undefined }],
  ["path join", () => join("/tmp", "korvane-edit-1.mp4"), "plugin:path|join", { paths: ["/tmp", "korvane-edit-1.mp4"] }],
  ["path dirname", () => dirname("/g/a.png"), "plugin:path|dirname", { path: "/g/a.png" }],
  ["dialog open", () => openDialog({ directory: true, multiple: false }), "plugin:dialog|open",
    { options: { directory: true, multiple: false } }],
  ["dialog save", () => saveDialog({ defaultPath: "korvane-logs-202501021304.txt", filters: [{ name: "Text", extensions: ["txt"] }] }),
    "plugin:dialog|save",
    { options: { defaultPath: "korvane-logs-202501021304.txt", filters: [{ name: "Text", extensions: ["txt"] }] } }],
  ["shell open", () => openExternal("https://example.org/x", "firefox"), "plugin:shell|open",
    { path: "https://example.org/x", with: "firefox" }],
  ["clipboard read_text", () => readClipboardText(), "plugin:clipboard-manager|read_text", undefined],
  ["deep-link get_current", () => getCurrentDeepLinks(), "plugin:deep-link|get_current", undefined],
];

describe("platform bindings", () => {
  it.each(table)("%s sends its command with the argument keys", async (_name, call, cmd, args) => {
    const fake = installFakeTransport({ [cmd]: () => "answer" });
    await expect(call()).resolves.toBe("answer");
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it.each(table)("%s rejects with the command's error", async (_name, call, cmd) => {
    installFakeTransport({
      [cmd]: () => {
        throw `Command ${cmd} not allowed by ACL`;
      },
    });
    await expect(call()).rejects.toBe(`Command ${cmd} not allowed by ACL`);
  });

  it("tells the capture overlay's page from the main window by its query", () => {
    expect(win.currentWindowLabel("?window=capture-overlay")).toBe("capture-overlay");
    for (const search of ["", "?window=", "?window=main", "?window=capture-overlay2", "?x=capture-overlay"]) {
      expect(win.currentWindowLabel(search)).toBe("main");
    }
  });

  it("moves file bytes as Base64 both ways, whatever binary form the caller holds", async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    const fake = installFakeTransport({
      "plugin:fs|write_file": () => null,
      "plugin:fs|read_file": () => bytesToBase64(bytes),
    });
    await fs.writeFile("/lib/a.glb", new Blob([bytes]), { baseDir: "AppLocalData" });
    await fs.writeFile("/lib/b.glb", bytes.buffer);
    expect(fake.callsTo("plugin:fs|write_file").map((c) => c.args)).toEqual([
      { path: "/lib/a.glb", data: bytesToBase64(bytes), options: { baseDir: "AppLocalData" } },
      { path: "/lib/b.glb", data: bytesToBase64(bytes), options: undefined },
    ]);
    await expect(fs.readFile("/lib/a.glb")).resolves.toEqual(bytes);
  });

  it("sends RGBA pixels to the native WebP encoder and returns its bytes", async () => {
    const webp = new Uint8Array([0x52, 0x49, 0x46, 0x46, 1, 2, 3]);
    const pixels = new Uint8ClampedArray(2 * 3 * 4).fill(200);
    const fake = installFakeTransport({ encode_webp: () => bytesToBase64(webp) });
    await expect(encodeWebp({ data: pixels, width: 2, height: 3 }, 82)).resolves.toEqual(webp);
    expect(fake.calls[0].args).toEqual({ width: 2, height: 3, quality: 82, rgba: bytesToBase64(new Uint8Array(pixels)) });
    await expect(encodeWebp({ data: pixels, width: 3, height: 3 }, 82)).rejects.toThrow(/do not hold 3x3/);
    expect(fake.calls).toHaveLength(1);
  });

  it("asks for an asset URL once per path and again after a failure", async () => {
    let fail = true;
    const fake = installFakeTransport({
      asset_url: (args) => {
        if (fail) throw "asset server unavailable";
        return `http://127.0.0.1:4000/t/${encodeURIComponent(String((args as { path: string }).path))}`;
      },
    });
    await expect(assetUrl("/g/b.png")).rejects.toBe("asset server unavailable");
    fail = false;
    const url = await assetUrl("/g/b.png");
    await expect(assetUrl("/g/b.png")).resolves.toBe(url);
    expect(fake.callsTo("asset_url")).toEqual([
      { cmd: "asset_url", args: { path: "/g/b.png" } },
      { cmd: "asset_url", args: { path: "/g/b.png" } },
    ]);
  });

  it("hands deep links of later activations to the handler", async () => {
    const fake = installFakeTransport();
    const seen: (string[] | null)[] = [];
    const unlisten = await onDeepLinks((urls) => seen.push(urls));
    fake.emitEvent("deep-link://new-url", ["korvane://activate?key=k"]);
    unlisten();
    fake.emitEvent("deep-link://new-url", ["korvane://late"]);
    expect(seen).toEqual([["korvane://activate?key=k"]]);
  });
});
