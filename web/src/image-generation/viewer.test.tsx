import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { latest_gallery_image } from "@/generation";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { LastResultButton } from "./viewer";

vi.mock("@/generation", async (original) => ({
  ...(await original<typeof import("@/generation")>()),
  latest_gallery_image: vi.fn(),
}));

const latest = vi.mocked(latest_gallery_image);

beforeEach(() => {
  useSettingsStore.setState({ galleryFolder: "/pictures/Korvane" });
});

afterEach(() => {
  vi.useRealTimers();
  latest.mockReset();
});

describe('"Last result"', () => {
  it.each([
    ["the folder holds no image", () => latest.mockResolvedValue(null)],
    ["the folder cannot be read", () => latest.mockRejectedValue(new Error("gone"))],
  ])("shows its error state on the button itself for two seconds when %s", async (_case, arrange) => {
    arrange();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <WithEnglish>
        <LastResultButton />
      </WithEnglish>,
    );
    const button = screen.getByRole("button", { name: "Last result" });
    expect(button.getAttribute("aria-invalid")).toBeNull();
    vi.useFakeTimers();
    // The gallery's answer settles among the microtasks the click starts.
    await act(async () => fireEvent.click(button));
    expect(button.getAttribute("aria-invalid")).toBe("true");
    expect(button.className).toContain("text-destructive");
    expect(button.getAttribute("title")).toBe("No images found in the gallery folder");

    act(() => {
      vi.advanceTimersByTime(1_999);
    });
    expect(button.getAttribute("aria-invalid")).toBe("true");
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(button.getAttribute("aria-invalid")).toBeNull();
    expect(button.className).not.toContain("text-destructive");
  });
});
