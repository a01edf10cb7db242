import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useModelAvailabilityProbe, useModelAvailabilityStore } from "./model-availability";
import { useToolFiles, useToolFilesStore } from "./tool-files-store";

const file = (name: string) => new File([name], name, { type: "image/png" });

describe("tool files", () => {
  beforeEach(() => useToolFilesStore.getState().resetAll());

  it("keeps each tool's source and result apart; a new source drops the result", () => {
    const store = useToolFilesStore.getState();
    const source = file("s.png");
    store.setSourceFile("background-remover", source);
    store.setResultFile("background-remover", file("r.png"));
    store.setSourceFile("depth-map-generator", file("d.png"));
    expect(useToolFilesStore.getState().files["background-remover"]).toMatchObject({ sourceFile: source });
    expect(useToolFilesStore.getState().files["background-remover"].resultFile?.name).toBe("r.png");

    store.setSourceFile("background-remover", file("t.png"));
    expect(useToolFilesStore.getState().files["background-remover"]).toMatchObject({ resultFile: null });
    store.resetTool("background-remover");
    expect(useToolFilesStore.getState().files["background-remover"]).toEqual({ sourceFile: null, resultFile: null });
    expect(useToolFilesStore.getState().files["depth-map-generator"].sourceFile?.name).toBe("d.png");
  });

  it("serves one tool's files to its view", () => {
    const { result } = renderHook(() => useToolFiles("upscale"));
    expect(result.current).toEqual({ sourceFile: null, resultFile: null });
    act(() => useToolFilesStore.getState().setSourceFile("upscale", file("u.png")));
    expect(result.current.sourceFile?.name).toBe("u.png");
  });
});

describe("model availability probe", () => {
  it("records the answer, and leaves the entry unset when the check fails", async () => {
    useModelAvailabilityStore.setState({ present: {} });
    installFakeTransport({ check_model_exists: () => true });
    renderHook(() => useModelAvailabilityProbe("depth-estimator-fast.bin"));
    await act(async () => undefined);
    expect(useModelAvailabilityStore.getState().present).toEqual({ "depth-estimator-fast.bin": true });

    const error = console.error;
    console.error = () => undefined;
    installFakeTransport({ check_model_exists: () => Promise.reject("internal_error") });
    renderHook(() => useModelAvailabilityProbe("object-detect-fast.bin"));
    await act(async () => undefined);
    console.error = error;
    expect(useModelAvailabilityStore.getState().present).toEqual({ "depth-estimator-fast.bin": true });
  });
});
