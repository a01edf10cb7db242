import { describe, expect, it } from "vitest";
import { type VideoBeat, beat_length_range, beat_spans, format_beat_seconds, job_beats, weights_after_boundary, weights_after_length } from "./beats";
import { video_capabilities } from "./models";

const beat = (id: string, weight = 1, text = `text ${id}`): VideoBeat => ({ id, text, weight, presetEnabled: {}, presetAxisSelections: {} });
const weighted = (...weights: number[]) => weights.map((weight, index) => beat(`b${index}`, weight));
const ends = (spans: { start: number; end: number }[]) => spans.map((span) => [span.start, span.end]);

describe("beat_spans", () => {
  it.each([
    ["three equal beats over 5 s", weighted(1, 1, 1), 5, 0.5, [[0, 1.5], [1.5, 3], [3, 5]]],
    ["unequal weights", weighted(3, 1), 8, 0.5, [[0, 6], [6, 8]]],
    ["the model's whole-second step", weighted(1, 1, 1), 10, 1, [[0, 3], [3, 6], [6, 10]]],
    ["one beat", weighted(2), 6, 0.5, [[0, 6]]],
    ["all weights zero", weighted(0, 0), 4, 0.5, [[0, 0.5], [0.5, 4]]],
    ["a tiny weight keeps the minimum length", weighted(0.01, 1, 1), 6, 0.5, [[0, 0.5], [0.5, 3.5], [3.5, 6]]],
    ["a huge first weight leaves room for the later beats", weighted(100, 1, 1), 5, 0.5, [[0, 4], [4, 4.5], [4.5, 5]]],
    ["more beats than half-seconds", weighted(1, 1, 1, 1), 1, 0.5, [[0, 0.25], [0.25, 0.5], [0.5, 0.75], [0.75, 1]]],
  ])("%s", (_name, beats, duration, step, expected) => {
    expect(ends(beat_spans(beats, duration, step))).toEqual(expected);
  });

  it("has no spans without beats", () => {
    expect(beat_spans([], 5)).toEqual([]);
  });
});

describe("moving a boundary", () => {
  const three = weighted(1, 1, 1);

  it.each([
    ["inside the room", 0, 2.2, [2, 1, 2]],
    ["beyond the neighbour's end stops the minimum before it", 0, 4.9, [2.5, 0.5, 2]],
    ["before its own start stops the minimum after it", 1, 0, [1.5, 0.5, 3]],
  ])("%s", (_name, index, time, expected) => {
    expect(weights_after_boundary(three, 5, index, time, 0.5)).toEqual(expected);
  });

  it("stops one model step before the neighbour's end", () => {
    expect(weights_after_boundary(weighted(1, 1, 1), 10, 0, 9, 1)).toEqual([5, 1, 4]);
  });

  it("ignores a boundary that does not exist", () => {
    expect(weights_after_boundary(three, 5, 2, 4, 0.5)).toBeNull();
    expect(weights_after_boundary(three, 5, -1, 4, 0.5)).toBeNull();
  });

  it("sets a beat's length, for the last beat through the boundary before it", () => {
    expect(weights_after_length(three, 5, 0, 2, 0.5)).toEqual([2, 1, 2]);
    expect(weights_after_length(three, 5, 2, 3, 0.5)).toEqual([1.5, 0.5, 3]);
    expect(ends(beat_spans(weighted(...weights_after_length(three, 5, 2, 3, 0.5)!), 5, 0.5))).toEqual([
      [0, 1.5],
      [1.5, 2],
      [2, 5],
    ]);
    expect(weights_after_length(weighted(1), 5, 0, 2, 0.5)).toBeNull();
  });
});

describe("beat_length_range", () => {
  const three = weighted(1, 1, 1);

  it.each([
    ["the first beat shares with the next", "b0", { min: 0.5, max: 2.5 }],
    ["the last beat shares with the previous", "b2", { min: 0.5, max: 3 }],
  ])("%s", (_name, id, expected) => {
    expect(beat_length_range(three, id, 5, 0.5)).toEqual(expected);
  });

  it("offers nothing with a single beat or no selection", () => {
    expect(beat_length_range(weighted(1), "b0", 5, 0.5)).toBeNull();
    expect(beat_length_range(three, null, 5, 0.5)).toBeNull();
  });
});

describe("job_beats", () => {
  const gemini = video_capabilities(null, "gemini-omni-1.1-flash");
  const withPreset: VideoBeat = {
    ...beat("b2", 1, "  the end  "),
    presetEnabled: { dolly: true, off: false },
    presetAxisSelections: { dolly: { speed: ["slow"] } },
  };
  const beats = [beat("b0", 1, "opening"), beat("b1", 1, "   "), withPreset];

  it("drops a blank middle beat and spreads the rest over the whole clip", () => {
    expect(job_beats({ useBeats: true, beats, durationSeconds: 6 }, gemini)).toEqual([
      { start: 0, end: 3, text: "opening", presets: [] },
      { start: 3, end: 6, text: "the end", presets: [{ presetId: "dolly", axes: { speed: ["slow"] } }] },
    ]);
  });

  it("sends none with beats off or on a model without beats", () => {
    expect(job_beats({ useBeats: false, beats, durationSeconds: 6 }, gemini)).toBeNull();
    expect(job_beats({ useBeats: true, beats, durationSeconds: 6 }, video_capabilities(null, "veo-3.1-generate-preview"))).toBeNull();
  });

  it("uses the model's step", () => {
    const kling = video_capabilities(null, "kwaivgi/kling-v3-video");
    const spans = job_beats({ useBeats: true, beats: weighted(1, 1, 1), durationSeconds: 5 }, kling);
    expect(spans?.map((entry) => [entry.start, entry.end])).toEqual([[0, 2], [2, 4], [4, 5]]);
  });
});

it("shows seconds whole when whole, else with one decimal", () => {
  expect([3, 1.5, 2.25, 0].map(format_beat_seconds)).toEqual(["3", "1.5", "2.3", "0"]);
});
