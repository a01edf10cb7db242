import { beforeEach, describe, expect, it } from "vitest";
import { AUDIO_RECEIPTS_LIMIT, type AudioJobReceipt, useAudioReceiptsStore } from "./audio-receipts-store";

const receipt = (n: number, extra: Partial<AudioJobReceipt> = {}): AudioJobReceipt => ({
  id: `job-${n}`,
  name: "ElevenLabs v3",
  task: "speech",
  time: 1_700_000_000_000 + n,
  status: "pending",
  ...extra,
});

describe("the audio receipts", () => {
  beforeEach(() => {
    useAudioReceiptsStore.setState({ history: [] });
  });

  it("keeps the newest fifty, a remembered one first in place of its earlier entry", () => {
    const { remember } = useAudioReceiptsStore.getState();
    for (let n = 1; n <= AUDIO_RECEIPTS_LIMIT + 2; n += 1) remember(receipt(n));
    let ids = useAudioReceiptsStore.getState().history.map((r) => r.id);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe("job-52");
    expect(ids.at(-1)).toBe("job-3");
    remember(receipt(10, { status: "failed" }));
    ids = useAudioReceiptsStore.getState().history.map((r) => r.id);
    expect(ids).toHaveLength(50);
    expect(ids.filter((id) => id === "job-10")).toHaveLength(1);
    expect(useAudioReceiptsStore.getState().history[0]).toMatchObject({ id: "job-10", status: "failed" });
  });

  it("sets the status and, when given, the credits of one receipt", () => {
    const { remember, update } = useAudioReceiptsStore.getState();
    remember(receipt(1));
    remember(receipt(2));
    update("job-1", "done", 2.5);
    update("job-2", "failed");
    expect(useAudioReceiptsStore.getState().history).toEqual([receipt(2, { status: "failed" }), receipt(1, { status: "done", creditsCharged: 2.5 })]);
  });
});
