import { describe, expect, it } from "vitest";
import {
  RateReducer,
  type RecorderEnvironment,
  audio_file_name,
  audio_recording_supported,
  choose_recorder_type,
  encode_wav,
  start_audio_recorder,
} from "./audio-recorder";

// A recorder class whose instances the test drives: `deliver` hands a chunk over, `stop`
// hands over `finalChunk` and then reports the stop, as the webview's recorder does.
function fake_recorder_class(supported: readonly string[], reportedType = "") {
  const instances: FakeRecorder[] = [];
  class FakeRecorder {
    static isTypeSupported(type: string) {
      return supported.includes(type);
    }
    state: "inactive" | "recording" = "inactive";
    mimeType = reportedType;
    options: MediaRecorderOptions | undefined;
    timeslice: number | undefined;
    finalChunk: Blob | undefined;
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    onerror: ((event: { error: unknown }) => void) | null = null;
    constructor(_stream: MediaStream, options?: MediaRecorderOptions) {
      this.options = options;
      instances.push(this);
    }
    start(timeslice?: number) {
      this.state = "recording";
      this.timeslice = timeslice;
    }
    deliver(data: Blob) {
      this.ondataavailable?.({ data });
    }
    stop() {
      this.state = "inactive";
      queueMicrotask(() => {
        if (this.finalChunk) this.ondataavailable?.({ data: this.finalChunk });
        this.onstop?.();
      });
    }
  }
  return { FakeRecorder, instances };
}

// An audio context whose script processor the test feeds with blocks at `sampleRate`.
function fake_context_class(sampleRate: number) {
  const contexts: { feed: (block: Float32Array) => void; closed: boolean }[] = [];
  class FakeContext {
    sampleRate = sampleRate;
    destination = {};
    private processor: { onaudioprocess: ((event: unknown) => void) | null } | undefined;
    closed = false;
    constructor() {
      contexts.push(this);
    }
    createMediaStreamSource() {
      return { connect() {}, disconnect() {} };
    }
    createScriptProcessor() {
      this.processor = { onaudioprocess: null, connect() {}, disconnect() {} } as never;
      return this.processor;
    }
    feed(block: Float32Array) {
      this.processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => block } });
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  return { FakeContext, contexts };
}

const stream = {} as MediaStream;

async function blob_bytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

describe("recorder type and file names", () => {
  it.each([
    [["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/mp4", "audio/webm"], "audio/webm;codecs=opus"],
    [["audio/ogg;codecs=opus", "audio/mp4"], "audio/ogg;codecs=opus"],
    [["audio/mp4", "audio/webm"], "audio/mp4"],
    [["audio/webm"], "audio/webm"],
    [[], undefined],
  ])("offered %j → %s", (offered, chosen) => {
    const { FakeRecorder } = fake_recorder_class(offered);
    expect(choose_recorder_type(FakeRecorder as never)).toBe(chosen);
  });

  it.each([
    ["audio/ogg;codecs=opus", "voice-prompt.ogg"],
    ["audio/mp4", "voice-prompt.m4a"],
    ["audio/mp4; codecs=mp4a.40.2", "voice-prompt.m4a"],
    ["audio/x-m4a", "voice-prompt.m4a"],
    ["audio/wav", "voice-prompt.wav"],
    ["audio/webm;codecs=opus", "voice-prompt.webm"],
    ["", "voice-prompt.webm"],
  ])("%j is sent as %s", (type, name) => {
    expect(audio_file_name("voice-prompt", type)).toBe(name);
  });

  it("counts recording as supported with either the recorder or an audio context", () => {
    const { FakeRecorder } = fake_recorder_class([]);
    const { FakeContext } = fake_context_class(48_000);
    expect(audio_recording_supported({})).toBe(false);
    expect(audio_recording_supported({ MediaRecorder: FakeRecorder as never })).toBe(true);
    expect(audio_recording_supported({ AudioContext: FakeContext as never })).toBe(true);
  });
});

describe("WAV encoding", () => {
  it("writes a 16-bit mono header and clamped samples", async () => {
    const bytes = await blob_bytes(encode_wav(Float32Array.from([0, 1, -1, 2, -0.5]), 16_000));
    const view = new DataView(bytes.buffer);
    const text = (at: number) => String.fromCharCode(...bytes.slice(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(view.getUint32(4, true)).toBe(36 + 10);
    expect(view.getUint16(22, true)).toBe(1);
    expect(view.getUint32(24, true)).toBe(16_000);
    expect(view.getUint32(28, true)).toBe(32_000);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(10);
    const pcm = [0, 1, 2, 3, 4].map((i) => view.getInt16(44 + 2 * i, true));
    expect(pcm).toEqual([0, 32767, -32768, 32767, -16384]);
  });

  it("reduces the rate across block edges without losing or adding samples", () => {
    const reducer = new RateReducer(48_000, 16_000);
    // One second in odd-sized blocks: a ramp whose every third-sample mean is known.
    const input = Float32Array.from({ length: 48_000 }, (_, i) => (i % 3) / 10);
    for (let at = 0; at < input.length; at += 1000) reducer.push(input.subarray(at, at + 1000));
    const out = reducer.samples();
    expect(out.length).toBe(16_000);
    expect(out.every((s) => Math.abs(s - 0.1) < 1e-6)).toBe(true);
  });

  it("handles a rate that is no whole multiple of the output rate", () => {
    const reducer = new RateReducer(44_100, 16_000);
    reducer.push(new Float32Array(44_100).fill(0.25));
    const length = reducer.samples().length;
    expect(Math.abs(length - 16_000)).toBeLessThanOrEqual(1);
  });
});

describe("start_audio_recorder", () => {
  it("asks the recorder for the chosen type, rate and chunk time and hands over its chunks as one blob", async () => {
    const { FakeRecorder, instances } = fake_recorder_class(["audio/mp4"], "audio/mp4; codecs=mp4a.40.2");
    const { FakeContext } = fake_context_class(48_000);
    const environment: RecorderEnvironment = { MediaRecorder: FakeRecorder as never, AudioContext: FakeContext as never };
    const recorder = start_audio_recorder(stream, { environment, timesliceMs: 1000 });
    const fake = instances[0]!;
    expect(recorder.requestedType).toBe("audio/mp4");
    expect(fake.options).toEqual({ mimeType: "audio/mp4", audioBitsPerSecond: 32_000 });
    expect(fake.timeslice).toBe(1000);
    fake.deliver(new Blob([new Uint8Array(100)]));
    fake.finalChunk = new Blob([new Uint8Array(50)]);
    const result = await recorder.stop();
    expect(result.source).toBe("recorder");
    expect(result.type).toBe("audio/mp4; codecs=mp4a.40.2");
    expect(result.blob.size).toBe(150);
    expect(result.blob.type).toBe("audio/mp4; codecs=mp4a.40.2");
  });

  it.each([
    ["the recorder delivers nothing", "empty"],
    ["the recorder reports an error", "error"],
    ["there is no recorder", "missing"],
  ] as const)("falls back to WAV of the tapped stream when %s", async (_label, fault) => {
    const { FakeRecorder, instances } = fake_recorder_class(["audio/mp4"]);
    const { FakeContext, contexts } = fake_context_class(48_000);
    const errors: unknown[] = [];
    const recorder = start_audio_recorder(stream, {
      environment: { MediaRecorder: fault === "missing" ? undefined : (FakeRecorder as never), AudioContext: FakeContext as never },
      onError: (error) => errors.push(error),
    });
    if (fault === "error") {
      instances[0]!.deliver(new Blob([new Uint8Array(10)]));
      instances[0]!.onerror?.({ error: new Error("encoder failed") });
    }
    contexts[0]!.feed(new Float32Array(4800).fill(0.5));
    const result = await recorder.stop();
    expect(result.source).toBe("wav");
    expect(result.type).toBe("audio/wav");
    expect(result.blob.size).toBe(44 + 1600 * 2);
    const view = new DataView((await blob_bytes(result.blob)).buffer);
    expect(view.getInt16(44, true)).toBe(Math.round(0.5 * 0x7fff));
    expect(errors).toEqual([]);
    expect(contexts[0]!.closed).toBe(true);
  });

  it("ends the WAV when stop is called, not when the recorder reports that it stopped", async () => {
    const { FakeRecorder } = fake_recorder_class(["audio/mp4"]);
    const { FakeContext, contexts } = fake_context_class(48_000);
    const recorder = start_audio_recorder(stream, {
      environment: { MediaRecorder: FakeRecorder as never, AudioContext: FakeContext as never },
    });
    contexts[0]!.feed(new Float32Array(4800).fill(0.5));
    const pending = recorder.stop();
    // Sound that arrives while the recorder is still ending is not part of the recording.
    contexts[0]!.feed(new Float32Array(4800).fill(0.5));
    const result = await pending;
    expect([result.source, result.blob.size]).toEqual(["wav", 44 + 1600 * 2]);
  });

  it("reports a recorder error when there is no tap to fall back on", () => {
    const { FakeRecorder, instances } = fake_recorder_class(["audio/webm"]);
    const errors: unknown[] = [];
    start_audio_recorder(stream, { environment: { MediaRecorder: FakeRecorder as never }, onError: (e) => errors.push(e) });
    const failure = new Error("encoder failed");
    instances[0]!.onerror?.({ error: failure });
    expect(errors).toEqual([failure]);
  });

  it("throws when nothing can record", () => {
    expect(() => start_audio_recorder(stream, { environment: {} })).toThrow();
    class Refusing {
      constructor() {
        throw new DOMException("not allowed", "NotSupportedError");
      }
    }
    expect(() => start_audio_recorder(stream, { environment: { MediaRecorder: Refusing as never } })).toThrow("not allowed");
  });

  it("drops the recording on cancel and refuses a later stop", async () => {
    const { FakeRecorder, instances } = fake_recorder_class(["audio/webm"]);
    const { FakeContext, contexts } = fake_context_class(48_000);
    const recorder = start_audio_recorder(stream, {
      environment: { MediaRecorder: FakeRecorder as never, AudioContext: FakeContext as never },
    });
    instances[0]!.deliver(new Blob([new Uint8Array(10)]));
    recorder.cancel();
    expect(instances[0]!.state).toBe("inactive");
    expect(contexts[0]!.closed).toBe(true);
    await expect(recorder.stop()).rejects.toThrow();
  });
});
