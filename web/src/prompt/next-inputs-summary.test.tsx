import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { WithEnglish, englishI18n } from "@/test/english";
import { NextInputsSummary } from "./next-inputs-summary";

const t = (key: string) => englishI18n.t(key);

describe("NextInputsSummary", () => {
  it("names the video's frames and every reference image", () => {
    render(
      <WithEnglish>
        <NextInputsSummary inputs={{ kind: "video", firstFrameUrl: "blob:first", lastFrameUrl: null, referenceUrls: ["blob:r1", "blob:r2"] }} />
      </WithEnglish>,
    );
    screen.getByText(t("workflow.videoInputs"));
    const images = screen.getAllByRole("img") as HTMLImageElement[];
    expect(images.map((image) => image.getAttribute("src"))).toEqual(["blob:first", "blob:r1", "blob:r2"]);
    expect(screen.queryByText(t("workflow.noFrames"))).toBeNull();
  });

  it("says so when the video has neither frames nor references", () => {
    render(
      <WithEnglish>
        <NextInputsSummary inputs={{ kind: "video", firstFrameUrl: null, lastFrameUrl: null, referenceUrls: [] }} />
      </WithEnglish>,
    );
    screen.getByText("No frames or image references selected");
    expect(screen.queryAllByRole("img")).toEqual([]);
  });

  it("shows the image's base or its absence", () => {
    const { rerender } = render(
      <WithEnglish>
        <NextInputsSummary inputs={{ kind: "image", baseImageUrl: null }} />
      </WithEnglish>,
    );
    screen.getByText(t("workflow.noBase"));
    rerender(
      <WithEnglish>
        <NextInputsSummary inputs={{ kind: "image", baseImageUrl: "blob:base" }} />
      </WithEnglish>,
    );
    screen.getByText("Base image for the next generation");
    screen.getByText("Generating does not replace these inputs automatically.");
  });
});
