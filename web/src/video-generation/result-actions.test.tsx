// "Edit this video": the result's bytes go to a temporary file that the edit view opens; a
// result that cannot be read or written never reaches the edit view.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage, loadVideoStrings } from "@/i18n";
import { until } from "@/test/until";

const calls = vi.hoisted(() => ({ written: [] as string[], sent: [] as string[], writeFails: false }));
vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  write_provider_result_temp: async (file: Blob) => {
    if (calls.writeFails) throw new Error("disk full");
    calls.written.push(new TextDecoder().decode(await file.arrayBuffer()));
    return "/private/tmp/korvane-edit-1.mp4";
  },
}));
vi.mock("@/media", async (original) => ({
  ...(await original<typeof import("@/media")>()),
  sendVideoToEdit: async (path: string) => {
    calls.sent.push(path);
  },
}));

const { VideoResultActions, open_result_for_editing } = await import("./result-actions");

beforeAll(async () => {
  await applyLanguage("en");
  await loadVideoStrings("en");
});
beforeEach(() => {
  calls.written = [];
  calls.sent = [];
  calls.writeFails = false;
});
afterEach(cleanup);

describe("opening a result for editing", () => {
  it("writes the result's own bytes and opens that file in the edit view", async () => {
    render(<VideoResultActions player={{ current: null }} resultUrl="asset://clip.mp4" capabilities={null} allowEdit resultFile={new File(["clip bytes"], "r.mp4")} />);
    const button = screen.getByRole("button", { name: "Edit this video" });
    await act(async () => {
      fireEvent.click(button);
      await until(() => expect(calls.sent).toHaveLength(1));
    });
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(calls.written).toEqual(["clip bytes"]);
    expect(calls.sent).toEqual(["/private/tmp/korvane-edit-1.mp4"]);
  });

  it.each([
    ["no result file", null, false, "Cannot read result"],
    ["the temporary file cannot be written", new File(["x"], "r.mp4"), true, "disk full"],
  ])("logs and opens nothing when %s", async (_case, file, writeFails, message) => {
    calls.writeFails = writeFails;
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await open_result_for_editing(file);
    expect(calls.sent).toEqual([]);
    expect(logged).toHaveBeenCalledWith("Failed to open result for editing", expect.objectContaining({ message }));
    logged.mockRestore();
  });

  it("is not offered unless the caller allows it", () => {
    render(<VideoResultActions player={{ current: null }} resultUrl="asset://clip.mp4" capabilities={null} resultFile={new File(["x"], "r.mp4")} />);
    expect(screen.queryByRole("button", { name: "Edit this video" })).toBeNull();
  });
});
