import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { deferred } from "@/test/deferred";
import { WithEnglish } from "@/test/english";
import { TrimBar, type TrimBarProps } from "./trim-bar";
import { can_add_segment, mark_in, mark_out, marks_exportable, timeline_percent } from "./trim-marks";

describe("the mark rules", () => {
  it.each([
    ["marking in past the out mark moves out to the end", mark_in({ in: 0, out: 3 }, 4, 10), { in: 4, out: 10 }],
    ["marking in before the out mark keeps it", mark_in({ in: 0, out: 3 }, 2, 10), { in: 2, out: 3 }],
    ["marking out keeps the smallest span after in", mark_out({ in: 1.98, out: 5 }, 2), { in: 1.98, out: 1.98 + 0.05 }],
    ["marking out after in takes the playhead", mark_out({ in: 1, out: 5 }, 4), { in: 1, out: 4 }],
  ])("%s", (_, marks, expected) => {
    expect(marks).toEqual(expected);
  });

  // In floating point these spans come out a hair under 0.05 s.
  it.each([1.98, 3.3, 2.2, 7.21])("a span clamped by Mark out at %s can be added but not exported", (start) => {
    const marks = mark_out({ in: start, out: 20 }, start);
    expect(marks.out - marks.in).not.toBe(0.05);
    expect(can_add_segment(marks)).toBe(true);
    expect(marks_exportable(marks)).toBe(false);
  });

  it.each([
    [{ in: 1, out: 1.049 }, false, false],
    [{ in: 1, out: 1.051 }, true, true],
    [{ in: 0, out: 10 }, true, true],
  ])("%o: add %s, export %s", (marks, add, exportable) => {
    expect(can_add_segment(marks)).toBe(add);
    expect(marks_exportable(marks)).toBe(exportable);
  });

  it("draws everything at the left edge while the duration is unknown", () => {
    expect([timeline_percent(0, 0), timeline_percent(4, 0), timeline_percent(2.5, 10)]).toEqual([0, 0, 25]);
  });
});

describe("TrimBar", () => {
  let trims: { args: unknown; answer: ReturnType<typeof deferred<unknown>> }[];
  let fake: ReturnType<typeof installFakeTransport>;
  beforeEach(() => {
    trims = [];
    useSettingsStore.setState({ galleryFolder: "/g" });
    fake = installFakeTransport({
      video_keyframes: (args) => ((args as { sourcePath: string }).sourcePath === "/g/a.mp4" ? [0, 2, 4] : [0, 1]),
      trim_video: (args) => {
        const answer = deferred<unknown>();
        trims.push({ args, answer });
        return answer.promise;
      },
    });
  });

  const bar = (props: Partial<TrimBarProps> = {}) => {
    const all: TrimBarProps = { sourcePath: "/g/a.mp4", duration: 10, currentTime: 0, onSeek: vi.fn(), onTrimmed: vi.fn(), ...props };
    const view = render(
      <WithEnglish>
        <TrimBar {...all} />
      </WithEnglish>,
    );
    return {
      ...view,
      all,
      update: (next: Partial<TrimBarProps>) => {
        Object.assign(all, next);
        view.rerender(
          <WithEnglish>
            <TrimBar {...all} />
          </WithEnglish>,
        );
      },
    };
  };
  const marks = () => document.querySelector("[data-trim-marks]")!.textContent;
  const exportButton = () => document.querySelector<HTMLButtonElement>("[data-trim-action='export']")!;
  const click = (action: string) => fireEvent.click(document.querySelector(`[data-trim-action='${action}']`)!);

  it("cuts the whole video as one clip without segments", async () => {
    const { all } = bar();
    await waitFor(() => expect(document.querySelectorAll("[data-keyframe]")).toHaveLength(3));
    expect(screen.getAllByTitle(/Copy point, no re-render/)[1].title).toBe("Copy point, no re-render — 0:02.00");
    expect(exportButton().textContent).toBe("Trim 1 clip");
    click("export");
    await waitFor(() => expect(trims).toHaveLength(1));
    expect(trims[0].args).toEqual({ sourcePath: "/g/a.mp4", startSeconds: 0, endSeconds: 10, folder: "/g" });
    expect(exportButton().textContent).toBe("0/1");
    await act(async () => trims[0].answer.resolve({}));
    await screen.findByText("Saved 1 clip to the gallery");
    expect(all.onTrimmed).toHaveBeenCalledTimes(1);
  });

  it("stops at the first failing clip and keeps the segments", async () => {
    const { update, all } = bar({ currentTime: 1 });
    click("mark-in");
    update({ currentTime: 2 });
    click("mark-out");
    click("add");
    update({ currentTime: 3 });
    click("mark-in");
    update({ currentTime: 4 });
    click("mark-out");
    click("add");
    update({ currentTime: 5 });
    click("mark-in");
    update({ currentTime: 6 });
    click("mark-out");
    click("add");
    expect(exportButton().textContent).toBe("Trim 3 clips");
    click("export");
    await waitFor(() => expect(trims).toHaveLength(1));
    await act(async () => trims[0].answer.resolve({}));
    await waitFor(() => expect(trims).toHaveLength(2));
    expect(exportButton().textContent).toBe("1/3");
    await act(async () => trims[1].answer.reject("processing_failed"));
    // The code itself is no text for the user.
    await screen.findByText("The clip could not be exported.");
    expect(trims.map((trim) => (trim.args as { startSeconds: number }).startSeconds)).toEqual([1, 3]);
    expect(document.querySelectorAll("[data-trim-segment]")).toHaveLength(3);
    expect(document.querySelector("[data-trim-saved]")).toBeNull();
    expect(all.onTrimmed).not.toHaveBeenCalled();
    expect(exportButton().textContent).toBe("Trim 3 clips");
  });

  it("adds a span that Mark out clamped to the smallest length", () => {
    const { update } = bar({ currentTime: 1.98 });
    click("mark-in");
    click("mark-out");
    click("add");
    expect(document.querySelectorAll("[data-trim-segment]")).toHaveLength(1);
    expect(exportButton().disabled).toBe(true);
    update({ currentTime: 2.5 });
    click("mark-out");
    expect(exportButton().disabled).toBe(false);
  });

  it("seeks to a segment's start and removes it", () => {
    const { update, all } = bar({ currentTime: 3 });
    click("mark-in");
    update({ currentTime: 4.5 });
    click("mark-out");
    click("add");
    fireEvent.click(document.querySelector("[data-trim-segment='1']")!);
    expect(all.onSeek).toHaveBeenCalledWith(3);
    expect(screen.getByText("1. 0:03.00–0:04.50")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Remove"));
    expect(document.querySelectorAll("[data-trim-segment]")).toHaveLength(0);
  });

  it("takes the shortcuts from the window but not from text fields", () => {
    const { update } = bar({ currentTime: 4 });
    const input = document.createElement("input");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "");
    document.body.append(input, editable);
    fireEvent.keyDown(input, { key: "[" });
    fireEvent.keyDown(editable, { key: "[" });
    expect(marks()).toBe("0:00.00 – 0:10.00");
    const press = new KeyboardEvent("keydown", { key: "[", bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(press));
    expect(press.defaultPrevented).toBe(true);
    expect(marks()).toBe("0:04.00 – 0:10.00");
    update({ currentTime: 6 });
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "]", bubbles: true })));
    expect(marks()).toBe("0:04.00 – 0:06.00");
    input.remove();
    editable.remove();
  });

  it("starts over for another video or a new duration", async () => {
    const { update } = bar({ duration: 0, currentTime: 2 });
    click("mark-in");
    click("add");
    expect(document.querySelector<HTMLElement>("[data-timeline-range]")!.style.left).toBe("0%");
    update({ duration: 10 });
    expect(marks()).toBe("0:00.00 – 0:10.00");
    expect(document.querySelectorAll("[data-trim-segment]")).toHaveLength(0);
    update({ sourcePath: "/g/b.mp4" });
    await waitFor(() => expect(document.querySelectorAll("[data-keyframe]")).toHaveLength(2));
    expect(fake.callsTo("video_keyframes").map((call) => call.args)).toContainEqual({ sourcePath: "/g/b.mp4" });
  });

  it("needs a gallery folder to export", () => {
    useSettingsStore.setState({ galleryFolder: null });
    bar();
    expect(exportButton().disabled).toBe(true);
    expect(screen.getByText("Choose a gallery folder in Settings first.")).toBeTruthy();
  });
});
