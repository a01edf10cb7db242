import "fake-indexeddb/auto";
import { Blob as NodeBlob } from "node:buffer";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage, i18n, isolate } from "@/i18n";
import { base64ToBytes, bytesToBase64 } from "@/platform/base64";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { setTransport } from "@/platform/transport";
import { useSettingsStore } from "@/state/settings-store";
import { MAX_MODEL_BYTES, ModelLibraryError, read_glb_file, validate_glb } from "./glb";
import { display_name, is_valid_library_id, sanitize_model_name } from "./library-ids";
import {
  MODEL_LIBRARY_CHANGED_EVENT,
  delete_library_model,
  export_model_file,
  library_error_text,
  list_library_models,
  load_library_model,
  save_library_model,
  validate_library_folder,
  write_library_metadata,
  write_library_thumbnail,
} from "./model-library";
import { glbBytes, glbFromChunks, triangleGlb } from "./test-glb";

const JSON_CHUNK = 0x4e4f534a;
const BIN_CHUNK = 0x004e4942;
const asset = { asset: { version: "2.0" } };

function codeOf(run: () => void): string | null {
  try {
    run();
    return null;
  } catch (error) {
    return error instanceof ModelLibraryError ? error.code : `not a ModelLibraryError: ${String(error)}`;
  }
}

describe("validate_glb", () => {
  const valid = glbBytes(asset);
  const withLength = (bytes: Uint8Array, length: number) => {
    const copy = bytes.slice();
    new DataView(copy.buffer).setUint32(8, length, true);
    return copy;
  };
  const rows: [string, Uint8Array, string | null][] = [
    ["a minimal GLB", valid, null],
    ["19 bytes", valid.slice(0, 19), "invalid"],
    ["a header length one byte off", withLength(valid, valid.byteLength + 1), "invalid"],
    ["a wrong magic", (() => { const b = valid.slice(); b[0] = 0; return b; })(), "invalid"],
    ["version 1", (() => { const b = valid.slice(); new DataView(b.buffer).setUint32(4, 1, true); return b; })(), "invalid"],
    ["the binary chunk first", glbFromChunks([{ type: BIN_CHUNK, data: new Uint8Array(4) }]), "invalid"],
    ["a chunk length not a multiple of 4", glbFromChunks([{ type: JSON_CHUNK, data: new TextEncoder().encode('{"asset":{"version":"2.0"}}  ').slice(0, 28), length: 27 }]), "invalid"],
    ["a chunk past the end", glbFromChunks([{ type: JSON_CHUNK, data: new Uint8Array(8), length: 16 }]), "invalid"],
    ["a truncated chunk header", glbFromChunks([{ type: JSON_CHUNK, data: glbBytes(asset).slice(20) }, { type: BIN_CHUNK, data: new Uint8Array(0) }]).slice(0, -4), "invalid"],
    ["invalid UTF-8 in the JSON", glbFromChunks([{ type: JSON_CHUNK, data: new Uint8Array([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d, 0x20]) }]), "invalid"],
    ["JSON that does not parse", glbBytes("{asset"), "invalid"],
    ["a numeric asset.version", glbBytes({ asset: { version: 2.0 } }), "invalid"],
    ["asset.version 1.0", glbBytes({ asset: { version: "1.0" } }), "invalid"],
    ["a buffer with a relative uri", glbBytes({ ...asset, buffers: [{ uri: "model.bin", byteLength: 4 }] }), "external"],
    ["a buffer with a data uri", glbBytes({ ...asset, buffers: [{ uri: "data:application/octet-stream;base64,AAAA", byteLength: 3 }] }), null],
    ["buffers as an object", glbBytes({ ...asset, buffers: { 0: { byteLength: 4 } } }), "invalid"],
    ["a null image", glbBytes({ ...asset, images: [null] }), "external"],
    ["an image with a numeric uri", glbBytes({ ...asset, images: [{ uri: 5 }] }), "external"],
    ["Draco in extensionsUsed", glbBytes({ ...asset, extensionsUsed: ["KHR_draco_mesh_compression"] }), "compression"],
    ["Basis in extensionsUsed", glbBytes({ ...asset, extensionsUsed: ["KHR_texture_basisu"] }), "compression"],
    ["Draco in extensionsRequired only", glbBytes({ ...asset, extensionsRequired: ["KHR_draco_mesh_compression"] }), null],
    ["external and compressed: external decides", glbBytes({ ...asset, images: [{ uri: "a.png" }], extensionsUsed: ["KHR_texture_basisu"] }), "external"],
  ];
  it.each(rows)("%s", (_label, bytes, code) => {
    expect(codeOf(() => validate_glb(bytes))).toBe(code);
  });

  it("answers tooLarge above 128 MiB before it looks at the header", () => {
    expect(codeOf(() => validate_glb(new Uint8Array(MAX_MODEL_BYTES + 1)))).toBe("tooLarge");
  });

  it("throws only ModelLibraryError, and ends, on mutated GLBs", () => {
    const source = triangleGlb({ images: [{ uri: "data:image/png;base64,AA==" }] });
    let seed = 12345;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    for (let round = 0; round < 3000; round++) {
      const bytes = source.slice(0, random() < 0.1 ? Math.floor(random() * source.length) : source.length);
      const flips = 1 + Math.floor(random() * 4);
      for (let i = 0; i < flips && bytes.length > 0; i++) bytes[Math.floor(random() * bytes.length)] = Math.floor(random() * 256);
      const outcome = codeOf(() => validate_glb(bytes));
      expect(outcome === null || ["invalid", "external", "compression", "tooLarge"].includes(outcome)).toBe(true);
    }
  });

  it("reads a chosen file by its name and size first", async () => {
    const file = (name: string, bytes: Uint8Array) => new File([bytes.slice()], name);
    await expect(read_glb_file(file("model.gltf", valid))).rejects.toMatchObject({ code: "invalid" });
    await expect(read_glb_file(file("cube.GLB", valid))).resolves.toEqual(valid);
    const huge = { name: "huge.glb", size: MAX_MODEL_BYTES + 1, arrayBuffer: () => { throw new Error("read"); } } as unknown as File;
    await expect(read_glb_file(huge)).rejects.toMatchObject({ code: "tooLarge" });
  });
});

describe("entry ids and display names", () => {
  const uuid = "0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b";
  it.each([
    [`1700000000000-${uuid}__cube.glb`, true],
    [`1700000000000-${uuid.toUpperCase()}__CUBE.GLB`, true],
    [`1700000000000-${uuid}__.glb`, false],
    [`1700000000000-${uuid}__a/b.glb`, false],
    [`1700000000000-${uuid}__..\\x.glb`, false],
    [`170000000000-${uuid}__cube.glb`, false],
    [`1700000000000-${uuid}_cube.glb`, false],
    [`1700000000000-${uuid}__cube.gltf`, false],
    ["model.glb", false],
  ])("%s is valid: %s", (id, valid) => {
    expect(is_valid_library_id(id)).toBe(valid);
  });

  it.each([
    ["My:Model?.GLB", "My_Model_"],
    ["a<b>c\"d/e\\f|g*h.glb", "a_b_c_d_e_f_g_h"],
    ["tab\tand\nnewline.glb", "tab_and_newline"],
    ["   .glb", "model"],
    ["", "model"],
    ["  padded  .glb", "padded"],
    ["x".repeat(150), "x".repeat(100)],
    [`${"y".repeat(99)}  z.glb`, `${"y".repeat(99)}`],
  ])("%j becomes %j", (input, expected) => {
    expect(sanitize_model_name(input)).toBe(expected);
    expect(display_name(input)).toBe(`${expected}.glb`);
  });

  it("checks the id before it touches storage", async () => {
    for (const run of [
      () => load_library_model({ id: "../../etc/passwd" }),
      () => delete_library_model({ id: "x.glb" }),
      () => write_library_metadata({ id: "../a.glb", name: "a.glb", size: 0, savedAt: 0 }, {}),
    ]) {
      await expect(run()).rejects.toThrow("Invalid library id");
    }
  });
});

// An in-memory file system behind the file-system and path plugins' commands.
function fakeFileSystem(transport: FakeTransport, root = "/lib") {
  const files = new Map<string, { bytes: Uint8Array; mtime: number }>();
  const dirs = new Set<string>();
  const failStat = new Set<string>();
  let clock = 1000;
  const arg = (a: unknown) => a as Record<string, unknown>;
  transport.setHandler("plugin:path|join", (a) => (arg(a).paths as string[]).join("/"));
  transport.setHandler("plugin:path|resolve_directory", () => "/data/com.korvane.desktop");
  transport.setHandler("asset_url", (a) => `http://127.0.0.1:9/t${arg(a).path as string}`);
  transport.setHandler("plugin:fs|mkdir", (a) => {
    dirs.add(arg(a).path as string);
    return null;
  });
  transport.setHandler("plugin:fs|write_file", (a) => {
    files.set(arg(a).path as string, { bytes: base64ToBytes(arg(a).data as string), mtime: clock++ });
    return null;
  });
  transport.setHandler("plugin:fs|read_file", (a) => {
    const file = files.get(arg(a).path as string);
    if (!file) throw "No such file or directory (os error 2)";
    return bytesToBase64(file.bytes);
  });
  transport.setHandler("plugin:fs|rename", (a) => {
    const file = files.get(arg(a).oldPath as string);
    if (!file) throw "No such file or directory (os error 2)";
    files.delete(arg(a).oldPath as string);
    files.set(arg(a).newPath as string, file);
    return null;
  });
  transport.setHandler("plugin:fs|remove", (a) => {
    if (!files.delete(arg(a).path as string)) throw "No such file or directory (os error 2)";
    return null;
  });
  transport.setHandler("plugin:fs|stat", (a) => {
    const path = arg(a).path as string;
    const file = files.get(path);
    if (!file || failStat.has(path)) throw "No such file or directory (os error 2)";
    return { isFile: true, isDirectory: false, isSymlink: false, size: file.bytes.byteLength, mtime: file.mtime };
  });
  transport.setHandler("plugin:fs|read_dir", (a) => {
    const dir = arg(a).path as string;
    const names = new Map<string, boolean>();
    for (const path of [...files.keys(), ...dirs]) {
      if (!path.startsWith(`${dir}/`)) continue;
      const rest = path.slice(dir.length + 1);
      const name = rest.split("/")[0];
      names.set(name, names.get(name) === true || (!rest.includes("/") && files.has(path)));
    }
    return [...names].map(([name, isFile]) => ({ name, isFile, isDirectory: !isFile, isSymlink: false }));
  });
  return { files, dirs, failStat, root };
}

describe("the folder commands' failures", () => {
  const fa = (key: string, values?: { detail: string }) => i18n.getFixedT("fa")(key, values);
  beforeAll(() => applyLanguage("fa"));
  // Every sentence the native library answers, read from its source so the two cannot drift.
  const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../src/gallery/model_library.cpp"), "utf8");
  const sentences = [...source.matchAll(/err\("([^"]+)"( \+)?/g)].map((m) => (m[2] ? `${m[1]}/home/ana/x` : m[1]));
  // Faults of the program or the machine that no choice of folder mends: the caller's own
  // failure text says enough.
  const SHOWN_AS_THE_FALLBACK = [
    "failed to write whole buffer",
    "the system clock is set before 1970-01-01 00:00:00 UTC",
    "Invalid destination",
    "Invalid filename",
    "Invalid library entry",
  ];

  it("every sentence the user can act on reads from the catalogue, with the system's reason isolated", () => {
    expect(sentences.length).toBeGreaterThan(12);
    for (const sentence of sentences) {
      const text = library_error_text(new Error(sentence), fa);
      if (SHOWN_AS_THE_FALLBACK.includes(sentence)) {
        expect(text, sentence).toBeNull();
        continue;
      }
      expect(text, sentence).not.toBeNull();
      // Persian throughout, but for the reason that came with it.
      expect(text!.replace(isolate("/home/ana/x"), ""), sentence).not.toMatch(/[A-Za-z]/);
      if (sentence.endsWith("/home/ana/x")) expect(text, sentence).toContain(isolate("/home/ana/x"));
    }
    expect(library_error_text("Model library is not writable: Permission denied", fa)).toBe(
      `در کتابخانهٔ مدل‌ها نمی‌توان نوشت: ${isolate("Permission denied")}`,
    );
  });

  it("answers null for any other error, a start without its reason included", () => {
    for (const error of ["Model library is not writable: ", "Model library unavailable.", "processing_failed", new Error(""), 7, null]) {
      expect(library_error_text(error, fa), String(error)).toBeNull();
    }
  });
});

describe("the library inside the program", () => {
  let transport: FakeTransport;
  let fsys: ReturnType<typeof fakeFileSystem>;
  let changes: number;
  const onChange = () => changes++;
  beforeEach(() => {
    transport = installFakeTransport();
    fsys = fakeFileSystem(transport);
    useSettingsStore.setState({ modelLibraryFolder: "  /lib  ", galleryFolder: "/gallery" });
    changes = 0;
    window.addEventListener(MODEL_LIBRARY_CHANGED_EVENT, onChange);
  });
  afterEach(() => {
    window.removeEventListener(MODEL_LIBRARY_CHANGED_EVENT, onChange);
    useSettingsStore.setState({ modelLibraryFolder: null, galleryFolder: null });
  });

  it("saves through .part names, then lists, loads and deletes the entry", async () => {
    const bytes = triangleGlb();
    const entry = await save_library_model("My:Cube.glb", bytes);
    expect(entry.name).toBe("My_Cube.glb");
    expect(entry.id).toMatch(/^\d{13}-[0-9a-f-]{36}__My_Cube\.glb$/);
    expect(entry.metadata).toEqual({ source: "imported", createdAt: entry.savedAt });
    expect(changes).toBeGreaterThanOrEqual(1);

    const renames = transport.callsTo("plugin:fs|rename").map((c) => c.args as { oldPath: string; newPath: string });
    expect(renames).toEqual([
      { oldPath: `/lib/${entry.id}.part`, newPath: `/lib/${entry.id}`, options: undefined },
      { oldPath: `/lib/metadata/${entry.id}.json.part`, newPath: `/lib/metadata/${entry.id}.json`, options: undefined },
    ]);
    for (const write of transport.callsTo("plugin:fs|write_file")) expect((write.args as { path: string }).path).toMatch(/\.part$/);
    expect([...fsys.files.keys()].some((p) => p.endsWith(".part"))).toBe(false);

    await write_library_thumbnail(entry, new Uint8Array([1, 2, 3]));
    const [listed] = await list_library_models();
    expect(listed).toMatchObject({ id: entry.id, name: "My_Cube.glb", size: bytes.byteLength, savedAt: entry.savedAt });
    const thumb = fsys.files.get(`/lib/thumbnails/${entry.id}.webp`);
    expect(listed.thumbnailUrl).toBe(`http://127.0.0.1:9/t/lib/thumbnails/${entry.id}.webp?v=${thumb?.mtime}`);
    expect(listed.metadata).toEqual(entry.metadata);
    await expect(load_library_model(entry)).resolves.toEqual(bytes);

    await delete_library_model(entry);
    expect(fsys.files.size).toBe(0);
    expect(await list_library_models()).toEqual([]);
  });

  it("lists valid ids newest first, skipping other files and entries that vanish", async () => {
    const uuid = "0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b";
    const put = (path: string, text: string) => fsys.files.set(path, { bytes: new TextEncoder().encode(text), mtime: 5 });
    put(`/lib/1700000000000-${uuid}__old.glb`, "glb");
    put(`/lib/1800000000000-${uuid.toUpperCase()}__NEW.glb`, "glb");
    put(`/lib/1750000000000-${uuid}__gone.glb`, "glb");
    put("/lib/model.glb", "glb");
    put(`/lib/metadata/1700000000000-${uuid}__old.glb.json`, '{"source":"imported","extra":{"kept":true}}');
    put(`/lib/metadata/1800000000000-${uuid.toUpperCase()}__NEW.glb.json`, "{broken");
    fsys.failStat.add(`/lib/1750000000000-${uuid}__gone.glb`);

    const listed = await list_library_models();
    expect(listed.map((m) => m.name)).toEqual(["NEW.glb", "old.glb"]);
    expect(listed[0].metadata).toBeUndefined();
    expect(listed[0].thumbnailUrl).toBeUndefined();
    expect(listed[1].metadata).toEqual({ source: "imported", extra: { kept: true } });
    expect(fsys.dirs).toEqual(new Set(["/lib", "/lib/thumbnails", "/lib/metadata"]));
  });

  it("deletes an entry whose companion files are missing", async () => {
    const entry = await save_library_model("a.glb", triangleGlb());
    fsys.files.delete(`/lib/metadata/${entry.id}.json`);
    changes = 0;
    await delete_library_model(entry);
    expect(changes).toBe(1);
    expect(transport.callsTo("plugin:fs|remove")).toHaveLength(3);
    expect(await list_library_models()).toEqual([]);
  });

  it("refuses a model file above the limit before reading it", async () => {
    const entry = await save_library_model("a.glb", triangleGlb());
    transport.setHandler("plugin:fs|stat", () => ({ isFile: true, size: MAX_MODEL_BYTES + 1, mtime: 1 }));
    await expect(load_library_model(entry)).rejects.toMatchObject({ code: "tooLarge" });
    expect(transport.callsTo("plugin:fs|read_file")).toHaveLength(0);
  });

  it("writes nothing for bytes that are not a GLB", async () => {
    await expect(save_library_model("a.glb", new Uint8Array(30))).rejects.toMatchObject({ code: "invalid" });
    expect(transport.callsTo("plugin:fs|write_file")).toHaveLength(0);
  });

  it("uses the local-data default when the setting is blank, and forwards folder checks", async () => {
    useSettingsStore.setState({ modelLibraryFolder: "   " });
    const entry = await save_library_model("a.glb", triangleGlb());
    expect(fsys.files.has(`/data/com.korvane.desktop/models-3d/${entry.id}`)).toBe(true);

    transport.setHandler("validate_model_library", () => ({ path: "/real/models-3d" }));
    await expect(validate_library_folder()).resolves.toBe("/real/models-3d");
    await validate_library_folder("/other");
    expect(transport.callsTo("validate_model_library").map((c) => c.args)).toEqual([
      { configured: "   ", galleryFolder: "/gallery" },
      { configured: "   ", galleryFolder: "/other" },
    ]);
  });

  it("exports through a save dialog with one upper-case filter", async () => {
    let answer: string | null = "/out/cube.glb";
    transport.setHandler("plugin:dialog|save", () => answer);
    await expect(export_model_file("cube.glb", new Uint8Array([7]), "glb")).resolves.toBe(true);
    expect(transport.callsTo("plugin:dialog|save")[0].args).toEqual({
      options: { defaultPath: "cube.glb", filters: [{ name: "GLB", extensions: ["glb"] }] },
    });
    expect(fsys.files.get("/out/cube.glb")?.bytes).toEqual(new Uint8Array([7]));
    answer = null;
    await expect(export_model_file("cube.glb", new Uint8Array([7]), "glb")).resolves.toBe(false);
  });
});

describe("the library in a browser", () => {
  // jsdom's Blob does not survive fake-indexeddb's structured clone; Node's does, as a
  // browser's does.
  const jsdomBlob = globalThis.Blob;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    globalThis.Blob = NodeBlob as unknown as typeof Blob;
    setTransport(null);
  });
  afterEach(() => {
    globalThis.Blob = jsdomBlob;
    installFakeTransport();
  });

  it("saves, lists, writes metadata and thumbnails, loads and deletes", async () => {
    const bytes = triangleGlb();
    const entry = await save_library_model("cube.glb", bytes, { source: "generated", createdAt: 0, prompt: "a cube" });
    expect(entry.metadata).toEqual({ source: "generated", createdAt: entry.savedAt, prompt: "a cube" });
    await write_library_metadata(entry, { source: "generated", createdAt: 5, custom: 1 });
    await write_library_thumbnail(entry, new Uint8Array([9]));
    const [listed] = await list_library_models();
    expect(listed).toMatchObject({ id: entry.id, name: "cube.glb", size: bytes.byteLength, metadata: { custom: 1 } });
    expect(listed.thumbnailUrl).toMatch(/^blob:/);
    await expect(load_library_model(entry)).resolves.toEqual(bytes);
    await delete_library_model(entry);
    expect(await list_library_models()).toEqual([]);
    await expect(load_library_model(entry)).rejects.toThrow("Model missing");
    // A write to a missing record leaves it missing.
    await write_library_metadata(entry, { source: "imported" });
    expect(await list_library_models()).toEqual([]);
    await expect(validate_library_folder()).resolves.toBe("browser");
  });

  it("reads a record kept as bytes rather than a Blob", async () => {
    const bytes = triangleGlb();
    const id = `1700000000000-0b1e4a6c-2f33-4d7e-9a51-1c2d3e4f5a6b__old.glb`;
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open("korvane-models-3d", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("models", { keyPath: "id" });
      open.onsuccess = () => {
        const tx = open.result.transaction("models", "readwrite");
        tx.objectStore("models").put({ id, name: "old.glb", size: bytes.length, savedAt: 1, bytes });
        tx.oncomplete = () => { open.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    await expect(load_library_model({ id })).resolves.toEqual(bytes);
  });

  it.each([
    ["glb", "model/gltf-binary"],
    ["zip", "application/zip"],
    ["png", "image/png"],
  ])("exports %s as a typed download link, revoked a second later", async (extension, type) => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return "blob:export";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    try {
      await expect(export_model_file(`cube.${extension}`, new Uint8Array([1]), extension)).resolves.toBe(true);
      expect(blobs[0].type).toBe(type);
      expect(clicked).toEqual([`cube.${extension}`]);
      vi.advanceTimersByTime(999);
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revoke).toHaveBeenCalledWith("blob:export");
    } finally {
      create.mockRestore();
      revoke.mockRestore();
      click.mockRestore();
      vi.useRealTimers();
    }
  });

  it("fails with a clear error when another tab blocks the upgrade", async () => {
    const blocked = {
      open: () => {
        const request = {} as IDBOpenDBRequest;
        queueMicrotask(() => request.onblocked?.call(request, new Event("blocked") as IDBVersionChangeEvent));
        return request;
      },
    };
    globalThis.indexedDB = blocked as unknown as IDBFactory;
    await expect(list_library_models()).rejects.toThrow("Model library blocked");
  });
});
