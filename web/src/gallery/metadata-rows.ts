// The rows of the gallery's metadata panel for the selected item. Records come from files on
// disk, which other programs or older versions may have written: a field is shown only when
// it holds a value of its type, so a record without `parameters`, with a prompt that is not a
// text or with `beats` that are not a list of texts still shows what it does hold.

import type { VideoFrameMetadata } from "@/generation";
import { formatVideoTime } from "@/media";
import type { GalleryItem } from "./gallery-items";

export type ShownMetadata =
  | { kind: "image"; record: Record<string, unknown> }
  | { kind: "video"; record: Record<string, unknown> }
  | { kind: "frame"; record: VideoFrameMetadata };

export interface MetadataRow {
  label: string;
  value?: string;
  // A numbered list (beats) or one line each (render passes).
  lines?: string[];
  numbered?: boolean;
  // Digits and signs that read left to right in every language (sizes, dimensions).
  ltr?: boolean;
}

export interface MetadataFormat {
  t: (key: string, options?: Record<string, unknown>) => string;
  modelLabel: (id: string) => string;
  dateTime: (ms: number) => string;
  number: (value: number) => string;
  renderPassLines: (passes: Readonly<Record<string, unknown>>) => string[];
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export const size_in_kb = (bytes: number) => `${Math.round(bytes / 1024)} KB`;

// Records keep their time as ISO text, library entries as milliseconds.
function dateOf(value: unknown, format: MetadataFormat): string | null {
  const ms = isText(value) ? Date.parse(value) : Number.NaN;
  return Number.isFinite(ms) ? format.dateTime(ms) : null;
}

function recordRows(shown: ShownMetadata, f: MetadataFormat): MetadataRow[] {
  const rows: MetadataRow[] = [];
  const generated = (value: unknown) => {
    const date = dateOf(value, f);
    if (date !== null) rows.push({ label: f.t("galleryView.generated"), value: date });
  };
  if (shown.kind === "frame") {
    const { sourceTimeSeconds, createdAt } = shown.record;
    if (isNumber(sourceTimeSeconds)) rows.push({ label: f.t("frameExport.current"), value: formatVideoTime(sourceTimeSeconds) });
    generated(createdAt);
    return rows;
  }
  const { record } = shown;
  const beats = shown.kind === "video" && Array.isArray(record.beats) && record.beats.every(isText) ? (record.beats as string[]) : [];
  if (beats.length > 0) rows.push({ label: f.t("beats.label", { ns: "video" }), lines: beats, numbered: true });
  else if (isText(record.prompt)) {
    rows.push({ label: f.t("promptInput.label"), value: record.prompt === "" ? f.t("galleryView.empty") : record.prompt });
  }
  if (isText(record.model)) rows.push({ label: f.t("common.model"), value: f.modelLabel(record.model) });
  const parameters = isObject(record.parameters) ? record.parameters : null;
  if (parameters) {
    const parts: string[] = [];
    if (isText(parameters.aspectRatio)) parts.push(parameters.aspectRatio);
    if (shown.kind === "image") {
      if (isText(parameters.imageSize)) parts.push(parameters.imageSize);
      if (parameters.thinkingLevel === "high") parts.push(f.t("galleryView.highThinking"));
      if (parameters.continuePreviousInteraction === true) parts.push(f.t("galleryView.continued"));
    } else if (isNumber(parameters.durationSeconds)) {
      parts.push(f.t("galleryView.durationSeconds", { seconds: parameters.durationSeconds }));
    }
    if (parts.length > 0) rows.push({ label: f.t("parametersPanel.title"), value: parts.join(" · ") });
  }
  if (shown.kind === "image" && isObject(record.renderPasses)) {
    const lines = f.renderPassLines(record.renderPasses);
    if (lines.length > 0) rows.push({ label: f.t("galleryView.renderPasses"), lines });
  }
  generated(record.createdAt);
  return rows;
}

function modelRows(item: GalleryItem, f: MetadataFormat): MetadataRow[] {
  const metadata = item.model?.metadata;
  if (!metadata) return [];
  const rows: MetadataRow[] = [];
  if (isText(metadata.prompt)) rows.push({ label: f.t("promptInput.label"), value: metadata.prompt });
  if (isText(metadata.model)) rows.push({ label: f.t("common.model"), value: metadata.model });
  const stats = isObject(metadata.stats) ? metadata.stats : null;
  if (stats) {
    for (const [key, field] of [
      ["threeD.triangles", "triangles"],
      ["threeD.meshes", "meshes"],
      ["threeD.materials", "materials"],
    ] as const) {
      if (isNumber(stats[field])) rows.push({ label: f.t(key), value: f.number(stats[field]) });
    }
  }
  if (isNumber(metadata.createdAt)) rows.push({ label: f.t("galleryView.generated"), value: f.dateTime(metadata.createdAt) });
  return rows;
}

function dimensions(item: GalleryItem, natural: { width: number; height: number } | null, f: MetadataFormat): string {
  if (item.kind === "3d") {
    const stats = item.model?.metadata?.stats;
    const list = isObject(stats) && Array.isArray(stats.dimensions) ? stats.dimensions : null;
    return list && list.length > 0 && list.every(isNumber) ? list.map(f.number).join(" × ") : f.t("galleryView.unknown");
  }
  return natural ? `${natural.width} × ${natural.height}` : "…";
}

export function metadata_rows(
  item: GalleryItem,
  natural: { width: number; height: number } | null,
  shown: ShownMetadata | null,
  f: MetadataFormat,
): MetadataRow[] {
  const rows: MetadataRow[] = [{ label: f.t("galleryView.fileName"), value: item.name }];
  if (item.kind !== "audio") rows.push({ label: f.t("galleryView.dimensions"), value: dimensions(item, natural, f), ltr: true });
  rows.push({ label: f.t("common.size"), value: size_in_kb(item.size), ltr: true });
  rows.push({ label: f.t("galleryView.modified"), value: item.mtime === null ? f.t("galleryView.unknown") : f.dateTime(item.mtime) });
  if (item.kind === "3d") return [...rows, ...modelRows(item, f)];
  return shown ? [...rows, ...recordRows(shown, f)] : rows;
}
