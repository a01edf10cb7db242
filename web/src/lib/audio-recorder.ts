// Records a microphone stream into one audio file.
//
// The webview's own recorder (MediaRecorder) is used when it offers one of our types; beside
// it the same stream is tapped through Web Audio into 16-bit mono PCM. When the recorder is
// missing, fails, or delivers no bytes at all (this webview's recorder can stay empty on a
// real sound-server device while the stream itself carries sound), the tapped PCM becomes a
// WAV file instead. Callers see one blob and its type either way, and name the file with
// `audio_file_name`.

// The recorder types in the order they are preferred; the first the webview offers is used.
export const RECORDER_TYPE_ORDER = [
  "audio/webm;codecs=opus",
  "audio/ogg;codecs=opus",
  "audio/mp4",
  "audio/webm",
] as const;

export const WAV_TYPE = "audio/wav";
export const DEFAULT_RECORDER_BITS_PER_SECOND = 32_000;
export const DEFAULT_TIMESLICE_MS = 250;
export const DEFAULT_WAV_SAMPLE_RATE = 16_000;

export type AudioFileExtension = "ogg" | "m4a" | "wav" | "webm";

// The file extension a recording of `type` is sent and saved with.
export function audio_file_extension(type: string): AudioFileExtension {
  const lower = type.toLowerCase();
  if (lower.includes("ogg")) return "ogg";
  if (lower.includes("mp4") || lower.includes("m4a")) return "m4a";
  if (lower.includes("wav")) return "wav";
  return "webm";
}

// "<base>.<extension>" for a recording of `type`: "voice-prompt.m4a", "recording.wav".
export function audio_file_name(base: string, type: string): string {
  return `${base}.${audio_file_extension(type)}`;
}

type MediaRecorderClass = {
  new (stream: MediaStream, options?: MediaRecorderOptions): MediaRecorder;
  isTypeSupported?: (type: string) => boolean;
};
type AudioContextClass = new () => AudioContext;

// Where the recorder finds the webview's classes; tests hand in their own.
export interface RecorderEnvironment {
  MediaRecorder?: MediaRecorderClass;
  AudioContext?: AudioContextClass;
}

function default_environment(): RecorderEnvironment {
  const scope = globalThis as unknown as {
    MediaRecorder?: MediaRecorderClass;
    AudioContext?: AudioContextClass;
    webkitAudioContext?: AudioContextClass;
  };
  return { MediaRecorder: scope.MediaRecorder, AudioContext: scope.AudioContext ?? scope.webkitAudioContext };
}

// The first type of `RECORDER_TYPE_ORDER` the recorder class offers; undefined leaves the
// choice to the recorder.
export function choose_recorder_type(recorder: MediaRecorderClass | undefined): string | undefined {
  const supported = recorder?.isTypeSupported;
  if (!supported) return undefined;
  return RECORDER_TYPE_ORDER.find((type) => {
    try {
      return supported.call(recorder, type);
    } catch {
      return false;
    }
  });
}

// Whether anything can record here: the webview's recorder or a Web Audio context.
export function audio_recording_supported(environment: RecorderEnvironment = default_environment()): boolean {
  return Boolean(environment.MediaRecorder || environment.AudioContext);
}

// 16-bit little-endian mono WAV of `samples` (each in −1..1) at `sampleRate`.
export function encode_wav(samples: Float32Array, sampleRate: number): Blob {
  const header = new ArrayBuffer(44);
  const view = new DataView(header);
  const dataBytes = samples.length * 2;
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i += 1) view.setUint8(offset + i, value.charCodeAt(i));
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, dataBytes, true);
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    pcm[i] = s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff);
  }
  return new Blob([header, pcm.buffer], { type: WAV_TYPE });
}

// Lowers the rate of a running stream of blocks: each output sample is the mean of the input
// samples that fall in its period, so the block edges leave no gaps and little aliasing.
export class RateReducer {
  private readonly step: number;
  private position = 0; // input samples taken into the current output sample, fractional
  private sum = 0;
  private count = 0;
  private readonly out: number[] = [];

  constructor(inputRate: number, outputRate: number) {
    this.step = inputRate > outputRate ? inputRate / outputRate : 1;
  }

  push(block: Float32Array): void {
    for (let i = 0; i < block.length; i += 1) {
      this.sum += block[i]!;
      this.count += 1;
      this.position += 1;
      if (this.position >= this.step) {
        this.out.push(this.sum / this.count);
        this.position -= this.step;
        this.sum = 0;
        this.count = 0;
      }
    }
  }

  samples(): Float32Array {
    return Float32Array.from(this.out);
  }
}

export interface AudioRecorderOptions {
  bitsPerSecond?: number;
  // How often the webview's recorder hands over what it has (250 ms unless told).
  timesliceMs?: number;
  // The rate of the WAV fallback (16 kHz unless told).
  wavSampleRate?: number;
  // The recording cannot go on: neither the recorder nor the tap can deliver.
  onError?: (error: unknown) => void;
  environment?: RecorderEnvironment;
}

export interface RecordedAudio {
  blob: Blob;
  // The blob's type: the recorder's own, else the chosen one, else "audio/webm"; "audio/wav"
  // for the fallback.
  type: string;
  source: "recorder" | "wav";
}

export interface AudioRecorder {
  // The type asked of the webview's recorder (undefined: its default, or no recorder).
  readonly requestedType: string | undefined;
  // Ends the recording and hands over its file. The stream's tracks are left to the caller.
  stop(): Promise<RecordedAudio>;
  // Ends the recording and drops it.
  cancel(): void;
}

interface PcmTap {
  reducer: RateReducer;
  close(): void;
}

function start_tap(stream: MediaStream, ContextClass: AudioContextClass | undefined, rate: number): PcmTap | undefined {
  if (!ContextClass) return undefined;
  let context: AudioContext | undefined;
  try {
    context = new ContextClass();
    const source = context.createMediaStreamSource(stream);
    // A script processor rather than a worklet: a worklet's module would have to be loaded
    // from a URL the page's script policy does not admit.
    const processor = context.createScriptProcessor(4096, 1, 1);
    const reducer = new RateReducer(context.sampleRate, rate);
    processor.onaudioprocess = (event: AudioProcessingEvent) => {
      reducer.push(event.inputBuffer.getChannelData(0));
    };
    source.connect(processor);
    // The processor only runs while connected to the output; it writes silence there.
    processor.connect(context.destination);
    void context.resume?.().catch(() => undefined);
    const owned = context;
    return {
      reducer,
      close() {
        processor.onaudioprocess = null;
        try {
          source.disconnect();
          processor.disconnect();
        } catch {
          // already disconnected
        }
        void owned.close?.().catch(() => undefined);
      },
    };
  } catch {
    void context?.close?.().catch(() => undefined);
    return undefined;
  }
}

// Starts recording `stream`. Throws when nothing can record it.
export function start_audio_recorder(stream: MediaStream, options: AudioRecorderOptions = {}): AudioRecorder {
  const environment = options.environment ?? default_environment();
  const wavRate = options.wavSampleRate ?? DEFAULT_WAV_SAMPLE_RATE;
  const requestedType = choose_recorder_type(environment.MediaRecorder);
  const chunks: Blob[] = [];
  let recorderBytes = 0;
  let recorderFailed = false;
  let recorder: MediaRecorder | undefined;
  let startError: unknown;

  const tap = start_tap(stream, environment.AudioContext, wavRate);

  if (environment.MediaRecorder) {
    try {
      const recorderOptions: MediaRecorderOptions = {
        audioBitsPerSecond: options.bitsPerSecond ?? DEFAULT_RECORDER_BITS_PER_SECOND,
      };
      if (requestedType) recorderOptions.mimeType = requestedType;
      const created = new environment.MediaRecorder(stream, recorderOptions);
      created.ondataavailable = (event: BlobEvent) => {
        if (event.data && event.data.size > 0) {
          chunks.push(event.data);
          recorderBytes += event.data.size;
        }
      };
      created.onerror = (event: Event) => {
        recorderFailed = true;
        if (!tap) options.onError?.((event as { error?: unknown }).error ?? event);
      };
      created.start(options.timesliceMs ?? DEFAULT_TIMESLICE_MS);
      recorder = created;
    } catch (error) {
      startError = error;
      recorder = undefined;
    }
  }
  if (!recorder && !tap) {
    throw startError ?? new Error("audio recording is not supported");
  }

  let finished = false;
  const finish = () => {
    finished = true;
    tap?.close();
  };

  const from_recorder = (active: MediaRecorder): RecordedAudio => {
    const type = active.mimeType || requestedType || "audio/webm";
    return { blob: new Blob(chunks, { type }), type, source: "recorder" };
  };

  return {
    requestedType,
    stop() {
      if (finished) return Promise.reject(new Error("the recording has ended"));
      // The recording ends now: the tapped samples stop here, however long the webview's
      // recorder then takes to hand over its last data.
      const samples = tap ? tap.reducer.samples() : new Float32Array(0);
      finish();
      const wav = (): RecordedAudio => ({ blob: encode_wav(samples, wavRate), type: WAV_TYPE, source: "wav" });
      const pick = (active: MediaRecorder | undefined): RecordedAudio =>
        active && recorderBytes > 0 && !recorderFailed ? from_recorder(active) : tap || !active ? wav() : from_recorder(active);
      const active = recorder;
      if (!active || active.state === "inactive") return Promise.resolve(pick(active));
      return new Promise<RecordedAudio>((resolve) => {
        // The recorder hands over its last data before it reports that it stopped.
        const settle = () => resolve(pick(active));
        active.onstop = settle;
        try {
          active.stop();
        } catch {
          settle();
        }
      });
    },
    cancel() {
      if (finished) return;
      const active = recorder;
      if (active) {
        active.ondataavailable = null;
        active.onstop = null;
        try {
          if (active.state !== "inactive") active.stop();
        } catch {
          // already stopped
        }
      }
      chunks.length = 0;
      finish();
    },
  };
}
