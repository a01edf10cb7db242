import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavigationStore } from "@/state/navigation-store";
import { WithEnglish, englishI18n } from "@/test/english";
import { ActivityCenter, activity_badge_count, badge_text } from "./activity-center";
import { useActivityStore } from "./activity-store";
import type { ActivityEntry } from "./job-records";
import { GenerationProgressOverlay, download_text } from "./progress-overlay";
import { format_activity_elapsed, format_bytes, format_clock } from "./progress-format";

const t = englishI18n.t.bind(englishI18n);
const NOW = Date.parse("2026-06-01T10:00:00Z");

const entry = (n: number, status: ActivityEntry["status"], extra: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id: `${String(n).padStart(8, "0")}-0000-4000-8000-000000000000`,
  operation: "image-generation",
  modelId: "img-model",
  startedAt: NOW - 60_000,
  status,
  updatedAt: NOW - 60_000 + n,
  seen: true,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date", "setInterval", "clearInterval"] });
  useActivityStore.setState({ entries: [] });
});
afterEach(() => vi.useRealTimers());

describe("texts of times and sizes", () => {
  it.each([
    [null, "0:00"],
    [-5, "0:00"],
    [7_900, "0:07"],
    [750_000, "12:30"],
  ])("clock %s → %s", (ms, text) => {
    expect(format_clock(ms)).toBe(text);
  });

  it.each([
    [0, "0s"],
    [42_999, "42s"],
    [60_000, "1m 0s"],
    [187_000, "3m 7s"],
  ])("elapsed %s → %s", (ms, text) => {
    expect(format_activity_elapsed(ms, t)).toBe(text);
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
  ])("size %s → %s", (bytes, text) => {
    expect(format_bytes(bytes)).toBe(text);
  });

  it.each([
    [{ transferredBytes: 512, totalBytes: null }, "512 B"],
    [{ transferredBytes: 1024, totalBytes: 2048 }, "1.0 KB / 2.0 KB · 50%"],
    [{ transferredBytes: 0, totalBytes: 0 }, "0 B / 0 B"],
  ])("download %j → %s", (progress, text) => {
    expect(download_text(progress)).toBe(text);
  });
});

describe("the activity badge", () => {
  it("counts running and recovering entries and unseen others, 9+ above nine", () => {
    const entries = [entry(1, "running"), entry(2, "recovering"), entry(3, "failed", { seen: false }), entry(4, "completed")];
    expect(activity_badge_count(entries)).toBe(3);
    expect([0, 9, 10].map(badge_text)).toEqual(["0", "9", "9+"]);
  });
});

function renderCentre() {
  return render(
    <WithEnglish>
      <ActivityCenter />
    </WithEnglish>,
  );
}

describe("ActivityCenter", () => {
  it("shows the badge, marks all seen on opening and lists the cards newest first", () => {
    const viewResult = vi.fn();
    useActivityStore.setState({
      entries: [
        entry(1, "completed", { saveState: "saved", resultPath: "/g/a.png", seen: false, updatedAt: NOW - 20_000 }),
        entry(2, "running", { operation: "video-generation", updatedAt: NOW - 30_000 }),
        entry(3, "failed", { error: "content policy", updatedAt: NOW - 10_000, viewResult }),
        entry(4, "expired", { operation: "3d-generation", updatedAt: NOW - 40_000 }),
        entry(5, "failed", { error: "Interrupted — the app closed before this finished.", updatedAt: NOW - 50_000 }),
      ],
    });
    renderCentre();
    const button = screen.getByRole("button", { name: /Activity/ });
    expect(within(button).getByText("2")).toBeTruthy();
    fireEvent.click(button);
    expect(useActivityStore.getState().entries.every((e) => e.seen)).toBe(true);

    const sheet = screen.getByRole("dialog");
    expect(within(sheet).getByText("Generation jobs keep running while you work elsewhere.")).toBeTruthy();
    const cards = sheet.querySelectorAll("[data-activity-card]");
    expect(Array.from(cards, (c) => c.getAttribute("data-activity-card"))).toEqual(["failed", "completed", "running", "expired", "failed"]);
    // The stored English text of an interrupted job is shown in the interface's language.
    expect(cards[4].textContent).toContain(t("activityCenter.interrupted"));
    const [failed, completed, running] = Array.from(cards) as HTMLElement[];
    expect(within(failed).getByText("Failed")).toBeTruthy();
    expect(within(failed).getByText("content policy")).toBeTruthy();
    // Finished: measured to the last change; running: to now.
    expect(within(failed).getByText("50s")).toBeTruthy();
    expect(within(running).getByText("1m 0s")).toBeTruthy();
    expect(within(running).queryByRole("button", { name: "Dismiss activity" })).toBeNull();
    expect(within(completed).getByText("Saved to Gallery.")).toBeTruthy();
    expect(within(completed).getByText("00000001").getAttribute("title")).toBe(entry(1, "completed").id);

    act(() => {
      vi.advanceTimersByTime(3000);
    });
    expect(within(running).getByText("1m 3s")).toBeTruthy();

    fireEvent.click(within(failed).getByRole("button", { name: "View workspace" }));
    expect(viewResult).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the gallery at a result without a view, dismisses and clears finished entries", () => {
    useActivityStore.setState({
      entries: [entry(1, "completed", { saveState: "not-configured", resultPath: "/g/a.png" }), entry(2, "recovering"), entry(3, "failed")],
    });
    renderCentre();
    fireEvent.click(screen.getByRole("button", { name: /Activity/ }));
    let sheet = screen.getByRole("dialog");
    expect(within(sheet).getByText("Your result is ready. Set a Gallery folder to save future results automatically.")).toBeTruthy();
    fireEvent.click(within(sheet).getByRole("button", { name: "Open result" }));
    expect(useNavigationStore.getState()).toMatchObject({ activeView: "gallery", galleryTargetPath: "/g/a.png" });

    fireEvent.click(screen.getByRole("button", { name: /Activity/ }));
    sheet = screen.getByRole("dialog");
    const failed = sheet.querySelector('[data-activity-card="failed"]') as HTMLElement;
    fireEvent.click(within(failed).getByRole("button", { name: "Dismiss activity" }));
    expect(useActivityStore.getState().entries.map((e) => e.status)).toEqual(["completed", "recovering"]);
    fireEvent.click(within(sheet).getByRole("button", { name: "Clear finished" }));
    expect(useActivityStore.getState().entries.map((e) => e.status)).toEqual(["recovering"]);
    expect(within(sheet).queryByRole("button", { name: "Clear finished" })).toBeNull();
  });

  it("says when there is nothing yet", () => {
    renderCentre();
    fireEvent.click(screen.getByRole("button", { name: /Activity/ }));
    expect(screen.getByText("No generation activity yet.")).toBeTruthy();
  });
});

describe("GenerationProgressOverlay", () => {
  it("shows stage, clock, size and bar while active, nothing otherwise", () => {
    const { rerender, container } = render(
      <WithEnglish>
        <GenerationProgressOverlay active stage="downloading" startedAt={NOW - 65_000} downloadProgress={{ transferredBytes: 1024, totalBytes: 4096 }} />
      </WithEnglish>,
    );
    const overlay = screen.getByRole("status");
    expect(overlay.getAttribute("aria-live")).toBe("polite");
    expect(within(overlay).getByText("Creating your result")).toBeTruthy();
    expect(within(overlay).getByText("1:05")).toBeTruthy();
    expect(within(overlay).getByText("Downloading result…")).toBeTruthy();
    expect(within(overlay).getByText("1.0 KB / 4.0 KB · 25%")).toBeTruthy();
    expect(within(overlay).getByText("You can leave this screen — the job will keep running.")).toBeTruthy();
    expect(Array.from(container.querySelectorAll("[data-stage-dot]"), (d) => d.getAttribute("data-stage-dot"))).toEqual([
      "done", "done", "done", "current", "next",
    ]);
    expect((container.querySelector("[data-progress-bar]") as HTMLElement).style.width).toBe("25%");
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(within(overlay).getByText("1:07")).toBeTruthy();

    rerender(
      <WithEnglish>
        <GenerationProgressOverlay active stage="uploading" startedAt={null} title="Making a video" />
      </WithEnglish>,
    );
    expect(screen.getByText("Making a video")).toBeTruthy();
    expect(screen.getByText("0:00")).toBeTruthy();
    expect((container.querySelector("[data-progress-bar]") as HTMLElement).style.width).toBe("40%");

    rerender(
      <WithEnglish>
        <GenerationProgressOverlay active={false} stage="uploading" startedAt={null} />
      </WithEnglish>,
    );
    expect(screen.queryByRole("status")).toBeNull();
  });
});
