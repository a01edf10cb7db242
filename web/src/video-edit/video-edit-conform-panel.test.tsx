// The conform panel as the user sees it in each state: the file card's facts, the problems'
// texts, what each conform state offers, and when the choose buttons are off.

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { applyLanguage, loadVideoStrings } from "@/i18n";
import { useSettingsStore } from "@/state/settings-store";
import { SCALED_AND_TRIMMED_PLAN } from "@/test/conform-plans";
import { ConformPanel, type ConformPanelProps, file_card_facts } from "./video-edit-conform-panel";
import { shown } from "@/test/shown";

const PLAN = SCALED_AND_TRIMMED_PLAN;

function renderPanel(overrides: Partial<ConformPanelProps> = {}) {
  const props: ConformPanelProps = {
    file: { name: "harbour.mp4", bytes: 13_002_342, selectedTurn: false },
    probe: null,
    problems: [],
    conform: { kind: "none" },
    extensionMode: false,
    choosing: false,
    locked: false,
    summary: () => "1920×1080 · 12.0s → 1280×720 · 10.0s",
    onChoose: vi.fn(),
    onClear: vi.fn(),
    onAccept: vi.fn(),
    onCancel: vi.fn(),
    ...overrides,
  };
  render(<ConformPanel {...props} />);
  return props;
}

const panelText = () => document.querySelector("[data-slot=edit-conform-panel]")?.textContent ?? "";
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeAll(async () => {
  useSettingsStore.setState({ language: "en" });
  await applyLanguage("en");
  await loadVideoStrings("en");
});

afterEach(cleanup);

describe("the file card", () => {
  it.each([
    ["before measuring", 13_002_342, null, "12.4 MB"],
    ["once measured", 13_002_342, { durationSeconds: 12.04, width: 1920, height: 1080 }, "12.4 MB · 12.0s · 1920×1080"],
    ["an empty file", 0, { durationSeconds: 3, width: 640, height: 360 }, "0.0 MB · 3.0s · 640×360"],
  ])("%s", (_, bytes, probe, text) => {
    expect(file_card_facts(bytes, probe)).toBe(text);
  });

  it("names a selected result instead of the file", () => {
    renderPanel({ file: { name: "harbour.mp4", bytes: 1_048_576, selectedTurn: true } });
    expect(document.querySelector("[data-slot=edit-file-card]")?.textContent).toContain("Selected result");
    expect(panelText()).not.toContain("harbour.mp4");
  });
});

describe("the problems", () => {
  it.each([
    [{ kind: "tooShort", seconds: 2.46, minimum: 3 } as const, "This clip is 2.5s. Videos shorter than 3s aren't processed correctly."],
    [
      { kind: "tooLarge", bytes: 220_200_960, limit: 209_715_200 } as const,
      "This video is 210.0 MB, above the 200.0 MB limit. Trim it or compress it first.",
    ],
    [{ kind: "unreadable" } as const, "This video can't be opened. It may be corrupt or use an unsupported format."],
  ])("%o", (problem, text) => {
    renderPanel({ problems: [problem] });
    expect(shown(screen.getByRole("alert").textContent)).toBe(text);
  });
});

describe("the conform states", () => {
  it("shows a spinner while checking", () => {
    renderPanel({ conform: { kind: "planning" } });
    expect(panelText()).toContain("Checking the video…");
    expect(document.querySelector("[data-action=edit-conform-accept]")).toBeNull();
  });

  it("offers the plan and accepts it", () => {
    const props = renderPanel({ conform: { kind: "offered", plan: PLAN } });
    expect(panelText()).toContain("This clip needs preparing before it can be uploaded:");
    expect(panelText()).toContain("1920×1080 · 12.0s → 1280×720 · 10.0s");
    expect(panelText()).toContain("It will be re-encoded to fit what the model accepts. The audio is kept.");
    fireEvent.click(button("Prepare and continue"));
    expect(props.onAccept).toHaveBeenCalledOnce();
  });

  it.each([
    [0, "0%"],
    [0.42, "42%"],
    [0.996, "100%"],
  ])("shows %s done as %s with a bar and a cancel button", (fraction, shown) => {
    const props = renderPanel({ conform: { kind: "running", fraction, plan: PLAN } });
    expect(document.querySelector("[data-slot=edit-conform-percent]")?.textContent).toBe(shown);
    expect(document.querySelector("[data-slot=progress]")?.getAttribute("aria-valuenow")).toBe(shown.slice(0, -1));
    expect(panelText()).toContain("Preparing…");
    fireEvent.click(button("Cancel"));
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("keeps the summary once done and offers nothing more", () => {
    renderPanel({ conform: { kind: "done", plan: PLAN } });
    expect(document.querySelector("[data-slot=edit-conform-done]")?.textContent).toBe("1920×1080 · 12.0s → 1280×720 · 10.0s");
    expect(document.querySelector("[data-action=edit-conform-accept]")).toBeNull();
    expect(document.querySelector("[data-slot=edit-conform-percent]")).toBeNull();
  });

  it("shows the reason of a failure with a way to choose another file", () => {
    const props = renderPanel({ conform: { kind: "failed", reason: "The video couldn't be prepared. Try another file." } });
    expect(screen.getByRole("alert").textContent).toBe("The video couldn't be prepared. Try another file.");
    fireEvent.click(button("Choose a file"));
    expect(props.onChoose).toHaveBeenCalledOnce();
  });
});

describe("choosing a file", () => {
  it("invites a choice with the hint, which extending leaves out", () => {
    renderPanel({ file: null });
    expect(panelText()).toContain("Choose a video to edit");
    expect(panelText()).toContain("MP4, at least 3 seconds");
    cleanup();
    renderPanel({ file: null, extensionMode: true });
    expect(panelText()).toContain("Choose a video to edit");
    expect(panelText()).not.toContain("MP4, at least 3 seconds");
  });

  it.each([
    ["with the dialog open", { choosing: true }],
    ["while an edit runs", { locked: true }],
  ])("turns the choose buttons off %s", (_, state) => {
    renderPanel({ ...state, conform: { kind: "failed", reason: "x" } });
    expect(button("Choose another video").disabled).toBe(true);
    expect(button("Choose a file").disabled).toBe(true);
    cleanup();
    renderPanel({ ...state, file: null });
    expect(button("Choose a file").disabled).toBe(true);
  });

  it("clears the file from the card", () => {
    const props = renderPanel();
    fireEvent.click(button("Remove video"));
    expect(props.onClear).toHaveBeenCalledOnce();
    expect(button("Choose another video").disabled).toBe(false);
  });
});
