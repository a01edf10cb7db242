import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "@/state/settings-store";
import { format_megabytes } from "@/lib/format-megabytes";
import { model_file_for_tool, model_files, model_size_label, upscaler_file_for_model } from "./model-files";
import { local_tool_files } from "./tool-table";

describe("model files", () => {
  it("formats byte counts as mebibytes with one decimal", () => {
    const cases: [number, string][] = [
      [0, "0.0 MB"],
      [1048576, "1.0 MB"],
      [16 * 1048576, "16.0 MB"],
      [1572864, "1.5 MB"],
      [1048575, "1.0 MB"],
      [52428, "0.0 MB"],
      [52429, "0.1 MB"],
      [669515776, "638.5 MB"],
    ];
    for (const [bytes, text] of cases) expect([bytes, format_megabytes(bytes)]).toEqual([bytes, text]);
  });

  it("finds a tiered tool's file, counting an unknown kind as the depth estimator", () => {
    const cases: [string, string, string][] = [
      ["objectDetect", "fast", "object-detect-fast.bin"],
      ["objectDetect", "quality", "object-detect-quality.bin"],
      ["backgroundRemover", "fast", "background-remover-fast.bin"],
      ["backgroundRemover", "quality", "background-remover-quality.bin"],
      ["depthEstimator", "fast", "depth-estimator-fast.bin"],
      ["depthEstimator", "quality", "depth-estimator-quality.bin"],
      ["backgroundRemover", "ultra", "background-remover-quality.bin"],
      ["upscaler", "fast", "depth-estimator-fast.bin"],
      ["", "quality", "depth-estimator-quality.bin"],
    ];
    for (const [kind, tier, file] of cases) expect([kind, tier, model_file_for_tool(kind, tier)]).toEqual([kind, tier, file]);
  });

  it("names the twelve files of the catalogue once each, with their sizes", () => {
    const files = Object.values(model_files);
    expect(new Set(files).size).toBe(12);
    expect(files.every((file) => file.endsWith(".bin"))).toBe(true);
    expect(model_size_label("depth-estimator-quality.bin")).toBe("638 MB");
    expect(model_size_label("upscaler-cleanup-alt.bin")).toBe("32.0 MB");
    expect(model_size_label("upscaler-standard.onnx")).toBeUndefined();
    expect(["standard", "standardAlt", "cleanup", "cleanupAlt"].map((m) => upscaler_file_for_model(m as "standard"))).toEqual([
      "upscaler-standard.bin",
      "upscaler-standard-alt.bin",
      "upscaler-cleanup.bin",
      "upscaler-cleanup-alt.bin",
    ]);
  });

  it("lists the files each tool runs with the given settings", () => {
    const settings = { ...DEFAULT_SETTINGS };
    expect(local_tool_files("upscale", settings)).toEqual(["upscaler-standard.bin"]);
    expect(
      local_tool_files("upscale", { ...settings, upscaleModel: null, upscaleUseRestore: true, upscaleUseSharpen: true }),
    ).toEqual(["upscaler-restore.bin", "upscaler-sharpen.bin"]);
    expect(local_tool_files("upscale", { ...settings, upscaleModel: "cleanupAlt", upscaleUseSharpen: true })).toEqual([
      "upscaler-cleanup-alt.bin",
      "upscaler-sharpen.bin",
    ]);
    expect(local_tool_files("upscale", { ...settings, upscaleModel: null })).toEqual([]);
    expect(local_tool_files("background-remover", { ...settings, backgroundRemoverDefaultTier: "quality" })).toEqual([
      "background-remover-quality.bin",
    ]);
    expect(local_tool_files("depth-map-generator", settings)).toEqual(["depth-estimator-fast.bin"]);
    expect(local_tool_files("object-mask-generator", { ...settings, objectDetectDefaultTier: "quality" })).toEqual([
      "object-detect-quality.bin",
    ]);
  });
});
