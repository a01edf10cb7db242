import { describe, expect, it } from "vitest";
import type { GalleryItem } from "./gallery-items";
import { type MetadataFormat, type ShownMetadata, metadata_rows, size_in_kb } from "./metadata-rows";

const format: MetadataFormat = {
  t: (key, options) => (options && "seconds" in options ? `${options.seconds}s` : key),
  modelLabel: (id) => `label(${id})`,
  dateTime: (ms) => `at ${ms}`,
  number: (value) => `#${value}`,
  renderPassLines: (passes) => Object.entries(passes).map(([category, pass]) => `${category}: ${String(pass)}`),
};

const file = (kind: GalleryItem["kind"], extra: Partial<GalleryItem> = {}): GalleryItem => ({
  path: "/g/x",
  name: "x",
  previewUrl: "",
  size: 1536,
  mtime: 5,
  kind,
  ...extra,
});

const rows = (item: GalleryItem, shown: ShownMetadata | null, natural: { width: number; height: number } | null = { width: 6000, height: 4000 }) =>
  Object.fromEntries(metadata_rows(item, natural, shown, format).map((row) => [row.label, row.value ?? row.lines]));

const common = { "galleryView.fileName": "x", "galleryView.dimensions": "6000 × 4000", "common.size": "2 KB", "galleryView.modified": "at 5" };
const createdAt = "2026-01-02T09:30:00.000Z";
const created = `at ${Date.parse(createdAt)}`;

describe("the metadata panel", () => {
  it.each<[string, GalleryItem, ShownMetadata | null, Record<string, unknown>]>([
    ["a JPEG without a record", file("image"), null, common],
    [
      "an image record with every parameter",
      file("image"),
      {
        kind: "image",
        record: {
          createdAt,
          prompt: "a red chair",
          model: "img-1",
          parameters: { aspectRatio: "16:9", imageSize: "2K", thinkingLevel: "high", continuePreviousInteraction: true },
          renderPasses: { structure: "z-depth" },
        },
      },
      {
        ...common,
        "promptInput.label": "a red chair",
        "common.model": "label(img-1)",
        "parametersPanel.title": "16:9 · 2K · galleryView.highThinking · galleryView.continued",
        "galleryView.renderPasses": ["structure: z-depth"],
        "galleryView.generated": created,
      },
    ],
    [
      "an empty prompt and no render passes",
      file("image"),
      { kind: "image", record: { createdAt, prompt: "", model: "m", parameters: { aspectRatio: "1:1", imageSize: "1K" }, renderPasses: {} } },
      { ...common, "promptInput.label": "galleryView.empty", "common.model": "label(m)", "parametersPanel.title": "1:1 · 1K", "galleryView.generated": created },
    ],
    [
      "a video record with beats",
      file("video"),
      { kind: "video", record: { createdAt, prompt: "p", model: "v", beats: ["open", "close"], parameters: { aspectRatio: "9:16", durationSeconds: 8 } } },
      { ...common, "beats.label": ["open", "close"], "common.model": "label(v)", "parametersPanel.title": "9:16 · 8s", "galleryView.generated": created },
    ],
    [
      "a video record without parameters",
      file("video"),
      { kind: "video", record: { createdAt, prompt: "p", model: "v" } },
      { ...common, "promptInput.label": "p", "common.model": "label(v)", "galleryView.generated": created },
    ],
    [
      "a video record with a prompt that is not a text and beats that are not a list",
      file("video"),
      { kind: "video", record: { createdAt: 12, prompt: { x: 1 }, model: null, beats: "one", parameters: { aspectRatio: 5, durationSeconds: "8" } } },
      common,
    ],
    [
      "a frame record",
      file("image"),
      { kind: "frame", record: { schemaVersion: "1.0", kind: "video-frame", createdAt, sourceTimeSeconds: 65.5 } },
      { ...common, "frameExport.current": "1:05.50", "galleryView.generated": created },
    ],
    [
      "an audio item has no dimensions",
      file("audio"),
      null,
      { "galleryView.fileName": "x", "common.size": "2 KB", "galleryView.modified": "at 5" },
    ],
    [
      "a model with library metadata",
      file("3d", { model: { id: "m", name: "x", size: 1536, savedAt: 5, metadata: { prompt: "p", model: "mesh-1", createdAt: 7, stats: { triangles: 1200, meshes: 2, materials: 3, textures: 0, uvMeshes: 0, dimensions: [1, 2.5, 3] } } } }),
      null,
      {
        ...common,
        "galleryView.dimensions": "#1 × #2.5 × #3",
        "promptInput.label": "p",
        "common.model": "mesh-1",
        "threeD.triangles": "#1200",
        "threeD.meshes": "#2",
        "threeD.materials": "#3",
        "galleryView.generated": "at 7",
      },
    ],
    [
      "a model without metadata",
      file("3d", { mtime: null, model: { id: "m", name: "x", size: 1536, savedAt: 0 } }),
      null,
      { ...common, "galleryView.dimensions": "galleryView.unknown", "galleryView.modified": "galleryView.unknown" },
    ],
  ])("%s", (_, item, shown, expected) => {
    expect(rows(item, shown)).toEqual(expected);
  });

  it("shows an ellipsis until the size is known", () => {
    expect(rows(file("image"), null, null)["galleryView.dimensions"]).toBe("…");
  });

  it.each([
    [1536, "2 KB"],
    [1535, "1 KB"],
    [0, "0 KB"],
    [1048576, "1024 KB"],
  ])("%i bytes show as %s", (bytes, text) => {
    expect(size_in_kb(bytes)).toBe(text);
  });
});
