// One voice prompt from the microphone to the server's text: open the microphone, record with
// a live level, check the recording on stop, play it back, convert it. The dialog renders the
// state this holds; everything that touches the machine or the server comes in through
// `VoiceEnvironment`, so the whole flow runs over fakes in tests.

import {
  type AudioRecorder,
  type AudioRecorderOptions,
  type RecordedAudio,
  audio_recording_supported,
  start_audio_recorder,
} from "@/lib/audio-recorder";
import type { PromptModality } from "./prompt-api";

export const VOICE_MAX_SECONDS = 45;
export const VOICE_MAX_BYTES = 8_388_608;
export const VOICE_MIN_BYTES = 128;
export const SPEECH_LEVEL = 0.035;
export const ANALYSER_SIZE = 512;
export const ELAPSED_TICK_MS = 200;
export const LEVEL_TICK_MS = 50;
export const VOICE_BITS_PER_SECOND = 32_000;
export const VOICE_TIMESLICE_MS = 250;

export type VoiceState = "idle" | "opening" | "recording" | "ready" | "converting";

export type VoiceProblem =
  | "unsupported"
  | "permission"
  | "noDevice"
  | "busy"
  | "unavailable"
  | "silent"
  | "tooLarge"
  | "timeout"
  | { failure: unknown };

export interface LevelMeter {
  // The loudest sample now, 0..1.
  read(): number;
  close(): void;
}

export interface VoiceEnvironment {
  // Undefined when the page has no microphone access at all.
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  recorderSupported: () => boolean;
  startRecorder: (stream: MediaStream, options: AudioRecorderOptions) => AudioRecorder;
  // Undefined when there is no audio context: speech then always counts as detected.
  createLevelMeter: (stream: MediaStream) => LevelMeter | undefined;
  convert: (audio: Blob, modality: PromptModality, signal: AbortSignal) => Promise<string>;
  now: () => number;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

// The largest distance from the centre line of unsigned 8-bit time-domain samples, 0..1.
export function peak_level(samples: Uint8Array): number {
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample - 128));
  return peak / 128;
}

function analyser_meter(stream: MediaStream): LevelMeter | undefined {
  const scope = globalThis as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  const Context = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Context) return undefined;
  try {
    const context = new Context();
    const analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_SIZE;
    context.createMediaStreamSource(stream).connect(analyser);
    void context.resume?.().catch(() => undefined);
    const samples = new Uint8Array(analyser.fftSize);
    return {
      read() {
        analyser.getByteTimeDomainData(samples);
        return peak_level(samples);
      },
      close() {
        void context.close().catch(() => undefined);
      },
    };
  } catch {
    return undefined;
  }
}

export function browser_voice_environment(convert: VoiceEnvironment["convert"]): VoiceEnvironment {
  const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  return {
    getUserMedia: media?.getUserMedia ? (constraints) => media.getUserMedia(constraints) : undefined,
    recorderSupported: () => audio_recording_supported(),
    startRecorder: (stream, options) => start_audio_recorder(stream, options),
    createLevelMeter: analyser_meter,
    convert,
    now: () => performance.now(),
    setInterval: (callback, ms) => setInterval(callback, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  };
}

// The start error a failed getUserMedia stands for.
export function start_problem(error: unknown): VoiceProblem {
  const name = typeof error === "object" && error !== null && "name" in error ? String((error as { name: unknown }).name) : "";
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError") return "permission";
  if (name === "NotFoundError" || name === "DevicesNotFoundError") return "noDevice";
  if (name === "NotReadableError" || name === "TrackStartError") return "busy";
  return "unavailable";
}

export interface VoiceSnapshot {
  state: VoiceState;
  problem: VoiceProblem | null;
  elapsedSeconds: number;
  // What the meter shows: min(1, 5 × level).
  meter: number;
  recording: { blob: Blob; seconds: number } | null;
}

const IDLE: VoiceSnapshot = { state: "idle", problem: null, elapsedSeconds: 0, meter: 0, recording: null };

export class VoiceSession {
  private snapshot: VoiceSnapshot = IDLE;
  private readonly listeners = new Set<() => void>();
  private stream: MediaStream | null = null;
  private recorder: AudioRecorder | null = null;
  private meter: LevelMeter | undefined;
  private timers: unknown[] = [];
  private startedAt = 0;
  private speech = false;
  private conversion: AbortController | null = null;
  // Bumped by every reset: work begun before it is dropped when it ends.
  private generation = 0;

  constructor(
    private readonly environment: VoiceEnvironment,
    private readonly modality: PromptModality,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): VoiceSnapshot => this.snapshot;

  private set(patch: Partial<VoiceSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of this.listeners) listener();
  }

  async start(): Promise<void> {
    const state = this.snapshot.state;
    if (state !== "idle" && state !== "ready") return;
    this.set({ ...IDLE });
    const { getUserMedia } = this.environment;
    if (!getUserMedia || !this.environment.recorderSupported()) {
      this.set({ problem: "unsupported" });
      return;
    }
    const generation = ++this.generation;
    this.set({ state: "opening" });
    let stream: MediaStream;
    try {
      stream = await getUserMedia({
        audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
        video: false,
      });
    } catch (error) {
      if (generation === this.generation) this.set({ state: "idle", problem: start_problem(error) });
      return;
    }
    if (generation !== this.generation) {
      // The dialog closed while the microphone opened.
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    this.stream = stream;
    try {
      this.recorder = this.environment.startRecorder(stream, {
        bitsPerSecond: VOICE_BITS_PER_SECOND,
        timesliceMs: VOICE_TIMESLICE_MS,
        onError: () => {
          if (generation !== this.generation) return;
          this.release();
          this.set({ ...IDLE, problem: "unavailable" });
        },
      });
    } catch {
      this.release();
      this.set({ ...IDLE, problem: "unavailable" });
      return;
    }
    this.meter = this.environment.createLevelMeter(stream);
    this.speech = this.meter === undefined;
    this.startedAt = this.environment.now();
    this.set({ state: "recording", elapsedSeconds: 0, meter: 0 });
    this.timers.push(
      this.environment.setInterval(() => this.sample_level(), LEVEL_TICK_MS),
      this.environment.setInterval(() => this.tick(), ELAPSED_TICK_MS),
    );
  }

  private sample_level(): void {
    if (!this.meter || this.snapshot.state !== "recording") return;
    const level = this.meter.read();
    if (level >= SPEECH_LEVEL) this.speech = true;
    this.set({ meter: Math.min(1, 5 * level) });
  }

  private seconds(): number {
    return Math.min(VOICE_MAX_SECONDS, (this.environment.now() - this.startedAt) / 1000);
  }

  private tick(): void {
    if (this.snapshot.state !== "recording") return;
    const elapsedSeconds = this.seconds();
    this.set({ elapsedSeconds });
    if (elapsedSeconds >= VOICE_MAX_SECONDS) void this.stop();
  }

  async stop(): Promise<void> {
    const recorder = this.recorder;
    if (this.snapshot.state !== "recording" || !recorder) return;
    const generation = this.generation;
    const seconds = this.seconds();
    const speech = this.speech;
    this.stop_timers();
    let recorded: RecordedAudio | null = null;
    try {
      recorded = await recorder.stop();
    } catch {
      recorded = null;
    }
    if (generation !== this.generation) return;
    this.recorder = null;
    this.release();
    if (!recorded) {
      this.set({ ...IDLE, problem: "unavailable" });
      return;
    }
    const { blob } = recorded;
    if (!speech || blob.size < VOICE_MIN_BYTES) {
      this.set({ ...IDLE, problem: "silent" });
      return;
    }
    if (blob.size > VOICE_MAX_BYTES) {
      this.set({ ...IDLE, problem: "tooLarge" });
      return;
    }
    this.set({ state: "ready", problem: null, meter: 0, elapsedSeconds: seconds, recording: { blob, seconds } });
  }

  // Converts the ready recording; resolves with the text when the server wrote one and the
  // session was not reset meanwhile, else with null.
  async convert(): Promise<string | null> {
    const recording = this.snapshot.recording;
    if (this.snapshot.state !== "ready" || !recording) return null;
    const generation = this.generation;
    const controller = new AbortController();
    this.conversion = controller;
    this.set({ state: "converting", problem: null });
    try {
      const text = await this.environment.convert(recording.blob, this.modality, controller.signal);
      if (generation !== this.generation) return null;
      this.conversion = null;
      return text;
    } catch (error) {
      if (generation !== this.generation) return null;
      this.conversion = null;
      const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
      const problem: VoiceProblem = code === "silent_audio" ? "silent" : code === "voice_prompt_timeout" ? "timeout" : { failure: error };
      this.set({ state: "ready", problem });
      return null;
    }
  }

  // Drops the recording and starts over at idle.
  discard(): void {
    if (this.snapshot.state !== "ready") return;
    this.set({ ...IDLE });
  }

  // Cancel and close: stops everything, releases the microphone and starts over.
  reset(): void {
    this.generation += 1;
    this.conversion?.abort();
    this.conversion = null;
    this.stop_timers();
    this.recorder?.cancel();
    this.recorder = null;
    this.release();
    this.set({ ...IDLE });
  }

  private stop_timers(): void {
    for (const timer of this.timers) this.environment.clearInterval(timer);
    this.timers = [];
  }

  private release(): void {
    this.meter?.close();
    this.meter = undefined;
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = null;
  }
}
