// Recording the source of a transcription from the microphone: the shared recorder with
// 1-second chunks, stopped by itself after ten minutes or once more than 9 MiB were recorded,
// handed over as a file named by its type ("recording.m4a", "recording.wav").

import { useEffect, useRef, useState } from "react";
import { DEFAULT_WAV_SAMPLE_RATE, type RecorderEnvironment, audio_file_name, start_audio_recorder } from "@/lib/audio-recorder";
import type { AudioRecorder } from "@/lib/audio-recorder";

export const RECORDING_BYTE_LIMIT = 9_437_184;
export const RECORDING_TIME_LIMIT_MS = 600_000;
const CHUNK_MS = 1000;
const WAV_HEADER_BYTES = 44;

// Whether a recording of that length and size has to end.
export const recording_must_stop = (elapsedMs: number, bytes: number) =>
  elapsedMs >= RECORDING_TIME_LIMIT_MS || bytes > RECORDING_BYTE_LIMIT;

// The size the recording has reached: what the webview's recorder delivered, or, while it has
// delivered nothing (its file is then replaced by the tapped WAV), the WAV's size so far.
export const recorded_bytes = (recorderBytes: number, elapsedMs: number) =>
  recorderBytes > 0 ? recorderBytes : WAV_HEADER_BYTES + Math.floor((elapsedMs / 1000) * DEFAULT_WAV_SAMPLE_RATE) * 2;

// The webview's recorder class with the bytes of its chunks counted as they arrive.
function counting_environment(count: (bytes: number) => void): RecorderEnvironment {
  const scope = globalThis as unknown as { MediaRecorder?: typeof MediaRecorder; AudioContext?: typeof AudioContext };
  const Base = scope.MediaRecorder;
  if (!Base) return { AudioContext: scope.AudioContext };
  class CountingRecorder extends Base {
    constructor(stream: MediaStream, options?: MediaRecorderOptions) {
      super(stream, options);
      this.addEventListener("dataavailable", (event) => count((event as BlobEvent).data?.size ?? 0));
    }
  }
  (CountingRecorder as unknown as { isTypeSupported: (type: string) => boolean }).isTypeSupported = (type) =>
    Base.isTypeSupported(type);
  return { MediaRecorder: CountingRecorder, AudioContext: scope.AudioContext };
}

export interface AudioRecording {
  recording: boolean;
  start: () => Promise<void>;
  stop: () => void;
}

// `onFile` gets the finished recording; `onError` a microphone that could not be opened or a
// recording that could not go on.
export function useAudioRecording(onFile: (file: File) => void, onError: () => void): AudioRecording {
  const [recording, setRecording] = useState(false);
  const session = useRef<{ recorder: AudioRecorder; stream: MediaStream; timer: ReturnType<typeof setInterval> } | null>(null);
  const handlers = useRef({ onFile, onError });
  handlers.current = { onFile, onError };

  const release = () => {
    const current = session.current;
    session.current = null;
    if (!current) return null;
    clearInterval(current.timer);
    return current;
  };

  const stop = () => {
    const current = release();
    if (!current) return;
    setRecording(false);
    current.recorder.stop().then(
      ({ blob, type }) => {
        current.stream.getTracks().forEach((track) => track.stop());
        handlers.current.onFile(new File([blob], audio_file_name("recording", type), { type }));
      },
      () => {
        current.stream.getTracks().forEach((track) => track.stop());
        handlers.current.onError();
      },
    );
  };

  const start = async () => {
    if (session.current) return;
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch {
      handlers.current.onError();
      return;
    }
    let recorderBytes = 0;
    let recorder: AudioRecorder;
    try {
      recorder = start_audio_recorder(stream, {
        timesliceMs: CHUNK_MS,
        environment: counting_environment((bytes) => {
          recorderBytes += bytes;
        }),
        onError: () => {
          const current = release();
          current?.recorder.cancel();
          stream.getTracks().forEach((track) => track.stop());
          setRecording(false);
          handlers.current.onError();
        },
      });
    } catch {
      stream.getTracks().forEach((track) => track.stop());
      handlers.current.onError();
      return;
    }
    const began = Date.now();
    const timer = setInterval(() => {
      const elapsed = Date.now() - began;
      if (recording_must_stop(elapsed, recorded_bytes(recorderBytes, elapsed))) stop();
    }, CHUNK_MS);
    session.current = { recorder, stream, timer };
    setRecording(true);
  };

  // Leaving the view drops a recording still running.
  useEffect(
    () => () => {
      const current = release();
      if (!current) return;
      current.recorder.cancel();
      current.stream.getTracks().forEach((track) => track.stop());
    },
    [],
  );

  return { recording, start, stop };
}
