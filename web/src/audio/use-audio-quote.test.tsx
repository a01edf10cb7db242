import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recorded_bytes, recording_must_stop } from "./audio-recording";
import { QUOTE_DELAY_MS, useAudioQuote } from "./use-audio-quote";

describe("the quote", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function quoting() {
    const asked: string[] = [];
    const failures: unknown[] = [];
    const hook = renderHook(
      ({ inputs, eligible }: { inputs: string; eligible: boolean }) =>
        useAudioQuote(
          inputs,
          eligible,
          async () => {
            asked.push(inputs);
            if (inputs === "refused") throw new Error("refused");
            return { credits: inputs.length, reservation: false };
          },
          (error) => failures.push(error),
        ),
      { initialProps: { inputs: "hello", eligible: true } },
    );
    return { hook, asked, failures };
  }

  it("is asked for 650 ms after the last change, and an edit drops it until the next one", async () => {
    const { hook, asked } = quoting();
    expect(hook.result.current).toEqual({ quote: null, checking: true });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 1));
    expect(asked).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(hook.result.current).toEqual({ quote: { credits: 5, reservation: false }, checking: false });

    // Two quick edits: the first is never priced, the quote is gone at once.
    hook.rerender({ inputs: "hello w", eligible: true });
    expect(hook.result.current).toEqual({ quote: null, checking: true });
    await act(() => vi.advanceTimersByTimeAsync(300));
    hook.rerender({ inputs: "hello world", eligible: true });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 1));
    expect(hook.result.current.quote).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked).toEqual(["hello", "hello world"]);
    expect(hook.result.current.quote?.credits).toBe(11);

    // Going back to earlier inputs does not bring their old quote back without asking.
    hook.rerender({ inputs: "hello", eligible: true });
    expect(hook.result.current.quote).toBeNull();
  });

  it("is not asked while it may not be, and a refusal is reported", async () => {
    const { hook, asked, failures } = quoting();
    hook.rerender({ inputs: "hello", eligible: false });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS * 3));
    expect(asked).toEqual([]);
    expect(hook.result.current).toEqual({ quote: null, checking: false });
    hook.rerender({ inputs: "refused", eligible: true });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS));
    expect(failures).toHaveLength(1);
    expect(hook.result.current).toEqual({ quote: null, checking: false });
  });

  it("answers only for the inputs it was asked for, even when it arrives after an edit", async () => {
    let release: (value: { credits: number; reservation: boolean }) => void = () => undefined;
    const hook = renderHook(({ inputs }: { inputs: string }) =>
      useAudioQuote(inputs, true, () => new Promise((resolve) => (release = resolve)), () => undefined),
      { initialProps: { inputs: "a" } },
    );
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS));
    hook.rerender({ inputs: "ab" });
    await act(async () => release({ credits: 1, reservation: false }));
    expect(hook.result.current.quote).toBeNull();
  });
});

describe("the recording limits", () => {
  it.each([
    [599_999, 9_437_184, false],
    [600_000, 0, true],
    [1000, 9_437_185, true],
  ])("%s ms and %s bytes: stop %s", (ms, bytes, stop) => {
    expect(recording_must_stop(ms, bytes)).toBe(stop);
  });

  it("counts the tapped WAV while the recorder has delivered nothing", () => {
    expect(recorded_bytes(0, 1000)).toBe(44 + 32_000);
    expect(recorded_bytes(5000, 1000)).toBe(5000);
    // A WAV recording reaches the byte limit well before ten minutes.
    expect(recording_must_stop(300_000, recorded_bytes(0, 300_000))).toBe(true);
  });
});
