// The voice prompt dialog over a fake microphone, recorder, level meter and clock.

import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { GenerationError } from "@/generation";
import type { AudioRecorder, RecordedAudio } from "@/lib/audio-recorder";
import { WithEnglish, englishI18n } from "@/test/english";
import { stubObjectUrls } from "@/test/object-urls";
import { until } from "@/test/until";
import { VoicePromptButton, VoicePromptDialog, format_voice_time, wave_bar_height } from "./voice-prompt";
import { type VoiceEnvironment, peak_level } from "./voice-session";

const t = (key: string) => englishI18n.t(key);

interface Rig {
  environment: VoiceEnvironment;
  level: number;
  recorded: RecordedAudio;
  tracksStopped: () => number;
  recorderStops: () => number;
  recorderOptions: () => unknown;
  constraints: () => unknown;
  convert: ReturnType<typeof vi.fn<VoiceEnvironment["convert"]>>;
  advance: (ms: number) => void;
  openMicrophone: (open: (constraints: MediaStreamConstraints) => Promise<MediaStream>) => void;
}

const audio = (bytes: number, type = "audio/mp4"): RecordedAudio => ({ blob: new Blob([new Uint8Array(bytes)], { type }), type, source: "recorder" });

function rig(options: { meter?: boolean } = {}): Rig {
  let now = 0;
  let stopped = 0;
  let recorderStops = 0;
  let recorderOptions: unknown;
  let constraints: unknown;
  const timers = new Map<number, { callback: () => void; every: number; due: number }>();
  let nextTimer = 1;
  const stream = { getTracks: () => [{ stop: () => (stopped += 1) }] } as unknown as MediaStream;
  const state: Rig = {
    level: 0.6,
    recorded: audio(4096),
    tracksStopped: () => stopped,
    recorderStops: () => recorderStops,
    recorderOptions: () => recorderOptions,
    constraints: () => constraints,
    convert: vi.fn<VoiceEnvironment["convert"]>(async () => "A spoken prompt"),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.values()].sort((a, b) => a.due - b.due)[0];
        if (!next || next.due > end) break;
        now = next.due;
        next.due += next.every;
        act(() => next.callback());
      }
      now = end;
    },
    openMicrophone(open) {
      state.environment.getUserMedia = open;
    },
    environment: {
      getUserMedia: async (asked) => {
        constraints = asked;
        return stream;
      },
      recorderSupported: () => true,
      startRecorder: (_stream, given): AudioRecorder => {
        recorderOptions = given;
        return {
          requestedType: "audio/mp4",
          stop: async () => {
            recorderStops += 1;
            return state.recorded;
          },
          cancel: () => undefined,
        };
      },
      createLevelMeter: () => (options.meter === false ? undefined : { read: () => state.level, close: () => undefined }),
      convert: (...args) => state.convert(...args),
      now: () => now,
      setInterval: (callback, every) => {
        const id = nextTimer++;
        timers.set(id, { callback, every, due: now + every });
        return id;
      },
      clearInterval: (id) => timers.delete(id as number),
    },
  };
  return state;
}

function Wrap({ children }: { children: ReactNode }) {
  return (
    <WithEnglish>
      <TooltipProvider>{children}</TooltipProvider>
    </WithEnglish>
  );
}

function openDialog(r: Rig) {
  const onPrompt = vi.fn();
  const onClose = vi.fn();
  const view = render(
    <Wrap>
      <VoicePromptDialog open modality="image" environment={r.environment} onClose={onClose} onPrompt={onPrompt} />
    </Wrap>,
  );
  return { onPrompt, onClose, view };
}

const button = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });

async function record(r: Rig, ms: number) {
  fireEvent.click(button(t("prompt.voiceStart")));
  await screen.findByRole("button", { name: t("prompt.voiceStop") });
  r.advance(ms);
  fireEvent.click(button(t("prompt.voiceStop")));
}

beforeEach(() => {
  stubObjectUrls();
});

describe("recording", () => {
  it("asks for one cleaned-up channel and records at 32 kb/s in 250-ms chunks", async () => {
    const r = rig();
    openDialog(r);
    await record(r, 2000);
    await screen.findByText(t("prompt.voiceReady"));
    expect(r.constraints()).toEqual({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      video: false,
    });
    expect(r.recorderOptions()).toMatchObject({ bitsPerSecond: 32_000, timesliceMs: 250 });
    expect(r.tracksStopped()).toBe(1);
    expect(screen.getByText(t("prompt.voiceRecorded")).nextSibling?.textContent).toBe("0:02");
    expect(screen.getByText(t("prompt.voiceRemaining")).nextSibling?.textContent).toBe("0:43");
  });

  it.each([
    ["silence", 0.02, 4096, "prompt.voiceSilent"],
    ["a recording under 128 bytes", 0.6, 127, "prompt.voiceSilent"],
    ["a recording over 8 MiB", 0.6, 8_388_609, "prompt.voiceTooLarge"],
  ])("refuses %s and goes back to idle without a request", async (_name, level, bytes, key) => {
    const r = rig();
    r.level = level;
    r.recorded = audio(bytes);
    openDialog(r);
    await record(r, 3000);
    expect((await screen.findByRole("alert")).textContent).toBe(t(key));
    expect((button(t("prompt.voiceStart")) as HTMLButtonElement).disabled).toBe(false);
    expect(r.convert).not.toHaveBeenCalled();
  });

  it("takes exactly 128 bytes with speech", async () => {
    const r = rig();
    r.recorded = audio(128);
    openDialog(r);
    await record(r, 1000);
    await screen.findByText(t("prompt.voiceReady"));
  });

  it("counts speech as heard when there is no audio context to measure it", async () => {
    const r = rig({ meter: false });
    r.level = 0;
    openDialog(r);
    await record(r, 1000);
    await screen.findByText(t("prompt.voiceReady"));
  });

  it("stops by itself at 45 seconds", async () => {
    const r = rig();
    openDialog(r);
    fireEvent.click(button(t("prompt.voiceStart")));
    await screen.findByRole("button", { name: t("prompt.voiceStop") });
    r.advance(44_800);
    expect(r.recorderStops()).toBe(0);
    screen.getByText("0:44 / 0:45");
    r.advance(200);
    await screen.findByText(t("prompt.voiceReady"));
    expect(r.recorderStops()).toBe(1);
    expect(screen.getByText(t("prompt.voiceRemaining")).nextSibling?.textContent).toBe("0:00");
  });

  it.each([
    ["NotAllowedError", "prompt.voicePermission"],
    ["SecurityError", "prompt.voicePermission"],
    ["NotFoundError", "prompt.voiceNoDevice"],
    ["NotReadableError", "prompt.voiceBusy"],
    ["TrackStartError", "prompt.voiceBusy"],
    ["OverconstrainedError", "prompt.voiceUnavailable"],
  ])("names a %s when the microphone will not open", async (name, key) => {
    const r = rig();
    r.openMicrophone(() => Promise.reject(new DOMException("refused", name)));
    openDialog(r);
    fireEvent.click(button(t("prompt.voiceStart")));
    expect((await screen.findByRole("alert")).textContent).toBe(t(key));
  });

  it("says so when the app environment cannot record", async () => {
    const r = rig();
    r.environment.getUserMedia = undefined;
    openDialog(r);
    fireEvent.click(button(t("prompt.voiceStart")));
    expect((await screen.findByRole("alert")).textContent).toBe(t("prompt.voiceUnsupported"));
  });

  it("releases a microphone that opens after the dialog was closed", async () => {
    const r = rig();
    let open!: (stream: MediaStream) => void;
    let stops = 0;
    r.openMicrophone(() => new Promise((resolve) => (open = resolve)));
    const { onClose } = openDialog(r);
    fireEvent.click(button(t("prompt.voiceStart")));
    await screen.findByText(t("prompt.voiceOpening"));
    fireEvent.click(screen.getByRole("button", { name: t("prompt.voiceClose") }));
    expect(onClose).toHaveBeenCalled();
    await act(async () => open({ getTracks: () => [{ stop: () => (stops += 1) }] } as unknown as MediaStream));
    expect(stops).toBe(1);
  });
});

describe("creating the prompt", () => {
  async function ready(r: Rig) {
    const opened = openDialog(r);
    await record(r, 2000);
    await screen.findByText(t("prompt.voiceReady"));
    return opened;
  }

  it("sends the recording and hands over the text", async () => {
    const r = rig();
    const { onPrompt } = await ready(r);
    fireEvent.click(button(t("prompt.voiceConvert")));
    await until(() => expect(onPrompt).toHaveBeenCalledWith("A spoken prompt"));
    const [blob, modality, signal] = r.convert.mock.calls[0]!;
    expect([blob, modality, signal.aborted]).toEqual([r.recorded.blob, "image", false]);
  });

  it.each([
    ["silent_audio", "prompt.voiceSilent"],
    ["voice_prompt_timeout", "prompt.voiceTimeout"],
    ["some_other_code", "prompt.voiceFailed"],
    ["insufficient_credits", "backendErrors.insufficientCredits"],
  ])("keeps the recording ready after a %s failure", async (code, key) => {
    const r = rig();
    r.convert.mockRejectedValue(new GenerationError("refused", { code }));
    const { onPrompt } = await ready(r);
    fireEvent.click(button(t("prompt.voiceConvert")));
    expect((await screen.findByRole("alert")).textContent).toBe(t(key));
    screen.getByText(t("prompt.voiceReady"));
    expect((button(t("prompt.voiceConvert")) as HTMLButtonElement).disabled).toBe(false);
    expect(onPrompt).not.toHaveBeenCalled();
  });

  it("aborts the conversion on close and ignores its failure", async () => {
    const r = rig();
    let fail!: (error: unknown) => void;
    r.convert.mockImplementation(() => new Promise((_resolve, reject) => (fail = reject)));
    const { onPrompt, onClose, view } = await ready(r);
    fireEvent.click(button(t("prompt.voiceConvert")));
    await screen.findByText(t("prompt.voiceConverting"));
    fireEvent.click(screen.getByRole("button", { name: t("prompt.voiceClose") }));
    expect(onClose).toHaveBeenCalled();
    expect(r.convert.mock.calls[0]![2].aborted).toBe(true);
    await act(async () => fail(new GenerationError("generation failed", { code: "network_error" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onPrompt).not.toHaveBeenCalled();
    // Reopened, the dialog starts over.
    view.rerender(
      <Wrap>
        <VoicePromptDialog open modality="image" environment={r.environment} onClose={onClose} onPrompt={onPrompt} />
      </Wrap>,
    );
    expect((button(t("prompt.voiceStart")) as HTMLButtonElement).disabled).toBe(false);
  });

  it("deletes the recording back to idle", async () => {
    const r = rig();
    await ready(r);
    fireEvent.click(button(t("prompt.voiceDelete")));
    expect((button(t("prompt.voiceStart")) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(t("prompt.voiceReady"))).toBeNull();
  });
});

describe("the button", () => {
  it("applies the voice prompt and puts back the one before on undo", async () => {
    const r = rig();
    const applied: string[] = [];
    render(
      <Wrap>
        <VoicePromptButton prompt="my typed prompt" modality="video" environment={r.environment} onApply={(text) => applied.push(text)} />
      </Wrap>,
    );
    fireEvent.click(button(t("prompt.voice")));
    await record(r, 2000);
    await screen.findByText(t("prompt.voiceReady"));
    fireEvent.click(button(t("prompt.voiceConvert")));
    await until(() => expect(applied).toEqual(["A spoken prompt"]));
    expect(r.convert.mock.calls[0]![1]).toBe("video");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("prompt.voiceUndo") }));
    expect(applied).toEqual(["A spoken prompt", "my typed prompt"]);
    expect(screen.queryByRole("button", { name: t("prompt.voiceUndo") })).toBeNull();
  });
});

describe("helpers", () => {
  it("reads the level as the largest distance from the centre line", () => {
    expect(peak_level(Uint8Array.from([128, 128, 128]))).toBe(0);
    expect(peak_level(Uint8Array.from([128, 160, 100]))).toBe(32 / 128);
    expect(peak_level(Uint8Array.from([0, 128]))).toBe(1);
  });

  it.each([
    [0, "0:00"],
    [7.9, "0:07"],
    [45, "0:45"],
    [60, "0:45"],
    [-3, "0:00"],
    [Number.NaN, "0:00"],
  ])("shows %s s as %s", (seconds, text) => {
    expect(format_voice_time(seconds)).toBe(text);
  });

  it("gives the bars their fixed heights", () => {
    expect([0, 1, 2, 3].map(wave_bar_height)).toEqual([0.24, 0.24 + 24 / 100, 0.24 + 62 / 100, 0.24 + (114 % 68) / 100]);
  });
});
