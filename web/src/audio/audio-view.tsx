// The audio view of one task (speech, transcription or music): the form on the side with the
// price of its inputs and the create button, and the main area with the result (or, for a
// transcription, its source) as a waveform and player, the transcript's captions and export,
// and the history of this task's jobs, from which an unfinished job is polled again.

import { FileAudio, Mic, Square, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/input";
import { type Caption, GenerationProgressOverlay, type Stage, type Transcript, ensure_gallery_folder } from "@/generation";
import { i18n as engine, useAudioStrings, useAudioTextBlock } from "@/i18n";
import { audio_recording_supported } from "@/lib/audio-recorder";
import { saveDialog } from "@/platform/dialog";
import { writeFile } from "@/platform/fs";
import { useSettingsStore } from "@/state/settings-store";
import { AudioResultPlayer } from "./audio-player";
import { AudioForm } from "./audio-form";
import { poll_audio_job, request_audio_quote, submit_audio_job } from "./audio-jobs";
import { type AudioModel, type AudioTask, model_languages } from "./audio-models";
import { type AudioJobReceipt, useAudioReceiptsStore } from "./audio-receipts-store";
import { useAudioRecording } from "./audio-recording";
import { type AudioFormValues, audio_error_text, audio_request_input, has_audio_input } from "./audio-request";
import { AudioWaveform } from "./audio-waveform";
import { TranscriptExport } from "./transcript-export";
import { useAudioModels } from "./use-audio-models";
import { useAudioQuote } from "./use-audio-quote";

export const SOURCE_BYTE_LIMIT = 10_485_760;

export interface AudioViewProps {
  task: AudioTask;
}

export function AudioView({ task }: AudioViewProps) {
  const ready = useAudioStrings();
  return ready ? <AudioWorkspace task={task} /> : null;
}

export const initial_audio_values = (interfaceLanguage: string): AudioFormValues => ({
  text: "",
  language: interfaceLanguage.startsWith("fa") ? "fa" : "en",
  voice: "",
  style: "",
  speed: 1,
  emotion: "neutral",
  lyrics: "",
  instrumental: false,
  seconds: 10,
});

// The values a newly chosen model starts from: its first voice, the default speed, emotion and
// no instructions, and its first language when it does not offer the current one.
export function values_for_model(values: AudioFormValues, model: AudioModel): AudioFormValues {
  const languages = model_languages(model);
  return {
    ...values,
    voice: model.audio.voices[0] ?? "",
    speed: 1,
    emotion: "neutral",
    style: "",
    language: languages.includes(values.language) ? values.language : (languages[0] ?? values.language),
  };
}

// An object URL of the blob for as long as the blob is shown.
function useObjectUrl(blob: Blob | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) {
      setUrl(null);
      return;
    }
    const next = URL.createObjectURL(blob);
    setUrl(next);
    return () => URL.revokeObjectURL(next);
  }, [blob]);
  return url;
}

function useBytes(blob: Blob | null): Uint8Array | null {
  const [bytes, setBytes] = useState<{ blob: Blob; bytes: Uint8Array } | null>(null);
  useEffect(() => {
    if (!blob) return;
    let live = true;
    blob.arrayBuffer().then(
      (buffer) => live && setBytes({ blob, bytes: new Uint8Array(buffer) }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [blob]);
  return blob && bytes?.blob === blob ? bytes.bytes : null;
}

const STATUS_KEYS = { done: "status.done", failed: "status.failed", pending: "status.pending" } as const;

function AudioWorkspace({ task }: AudioViewProps) {
  const { t, i18n } = useTranslation("audio");
  const tCommon = useMemo(() => engine.getFixedT(null, "common") as (key: string) => string, []);
  const { block, page } = useAudioTextBlock();
  const accountStatus = useAccountStore((s) => s.status);
  const apiKey = useAccountStore((s) => s.apiKey);
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const { models, fromServer } = useAudioModels(task, accountStatus);
  const receipts = useAudioReceiptsStore((s) => s.history);

  const [modelId, setModelId] = useState("");
  const [values, setValues] = useState<AudioFormValues>(() => initial_audio_values(i18n.language));
  const [source, setSource] = useState<File | null>(null);
  const [running, setRunning] = useState(false);
  const [stage, setStage] = useState<Stage | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<Blob | null>(null);
  const [transcriptText, setTranscriptText] = useState("");
  const [captions, setCaptions] = useState<Caption[] | null>(null);
  const [charged, setCharged] = useState<number | null>(null);
  const [saved, setSaved] = useState<boolean | null>(null);
  const [saveAudioFailed, setSaveAudioFailed] = useState(false);
  const [progress, setProgress] = useState(0);
  const [duration, setDuration] = useState(0);
  const [seekRequest, setSeekRequest] = useState<{ time: number; id: number } | null>(null);
  const mounted = useRef(true);
  const submitting = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const model = models.find((entry) => entry.id === modelId) ?? null;

  // The chosen model stays while the list still has it; otherwise the first takes its place.
  useEffect(() => {
    if (models.some((entry) => entry.id === modelId)) return;
    const first = models[0];
    setModelId(first?.id ?? "");
    if (first) setValues((current) => values_for_model(current, first));
  }, [models, modelId]);

  const chooseModel = (id: string) => {
    const next = models.find((entry) => entry.id === id);
    if (!next) return;
    setModelId(id);
    setValues((current) => values_for_model(current, next));
  };

  const clearResult = () => {
    setResult(null);
    setCaptions(null);
    setTranscriptText("");
    setCharged(null);
    setSaved(null);
    setProgress(0);
    setDuration(0);
  };

  const takeSource = (file: File) => {
    setError(null);
    if (file.size > SOURCE_BYTE_LIMIT) {
      setError(t("errors.fileTooLarge"));
      return;
    }
    clearResult();
    setSource(file);
  };

  const recorder = useAudioRecording(takeSource, () => setError(t("errors.microphone")));
  const recording = recorder.recording;
  const canRecord = audio_recording_supported() && typeof navigator !== "undefined" && !!navigator.mediaDevices;

  const connected = accountStatus === "connected";
  const input = model ? audio_request_input(task, model, values) : null;
  const sourceFile = task === "transcription" ? source : null;
  // Everything the price depends on.
  const quoteKey = JSON.stringify([
    modelId,
    values.text,
    values.style,
    values.lyrics,
    values.language,
    values.voice,
    values.speed,
    values.emotion,
    values.seconds,
    values.instrumental,
    sourceFile ? [sourceFile.name, sourceFile.size, sourceFile.lastModified] : null,
    accountStatus,
    apiKey,
  ]);
  const keyRef = useRef(quoteKey);
  keyRef.current = quoteKey;
  const eligible = fromServer && connected && !running && !recording && model !== null && has_audio_input(task, values, sourceFile);
  const { quote, checking } = useAudioQuote(
    quoteKey,
    eligible,
    () => request_audio_quote(modelId, input ?? {}, sourceFile),
    (reason) => {
      console.error("The audio quote failed", reason);
      setError(audio_error_text(reason, t, tCommon));
    },
  );

  const poll = useCallback(
    async (receipt: AudioJobReceipt, file: File | null) => {
      await poll_audio_job(receipt, file, {
        galleryFolder: () => useSettingsStore.getState().galleryFolder,
        onStage: (next) => mounted.current && setStage(next),
        onResult: (blob, transcript: Transcript | null) => {
          if (!mounted.current) return;
          if (transcript) {
            setTranscriptText(transcript.text);
            setCaptions(transcript.captions);
          } else {
            setResult(blob);
          }
        },
        onCharged: (credits) => mounted.current && setCharged(credits),
        onSaved: (ok) => mounted.current && setSaved(ok),
      });
    },
    [],
  );

  const fail = (reason: unknown) => {
    console.error("The audio job failed", reason);
    if (mounted.current) setError(`${audio_error_text(reason, t, tCommon)} ${t("recoveryHint")}`);
  };

  const begin = () => {
    submitting.current = true;
    setRunning(true);
    setStage("preparing");
    setStartedAt(Date.now());
    setError(null);
  };
  const end = () => {
    submitting.current = false;
    if (mounted.current) {
      setRunning(false);
      setStage(null);
      setStartedAt(null);
    }
    void useAccountStore.getState().refreshCredits();
  };

  const create = async () => {
    if (submitting.current || !model || !quote || !input) return;
    const quotedKey = quoteKey;
    const quotedApiKey = apiKey;
    const expected = quote.credits;
    const file = sourceFile;
    begin();
    try {
      try {
        await ensure_gallery_folder(galleryFolder);
      } catch (reason) {
        console.error("The gallery folder cannot be written", reason);
        if (mounted.current) setError(t("errors.galleryFolder"));
        return;
      }
      if (!mounted.current || keyRef.current !== quotedKey || useAccountStore.getState().apiKey !== quotedApiKey) return;
      if (task !== "transcription") clearResult();
      else {
        setCaptions(null);
        setTranscriptText("");
        setCharged(null);
        setSaved(null);
      }
      const receipt: AudioJobReceipt = { id: crypto.randomUUID(), name: model.name, task, time: Date.now(), status: "pending" };
      useAudioReceiptsStore.getState().remember(receipt);
      setStage("uploading");
      await submit_audio_job(receipt.id, model.id, input, file, expected);
      await poll(receipt, file);
    } catch (reason) {
      fail(reason);
    } finally {
      end();
    }
  };

  const recover = async (receipt: AudioJobReceipt) => {
    if (submitting.current) return;
    begin();
    try {
      await poll(receipt, null);
    } catch (reason) {
      fail(reason);
    } finally {
      end();
    }
  };

  const saveAudio = async () => {
    if (!result) return;
    setSaveAudioFailed(false);
    const extension = result.type.toLowerCase().includes("wav") ? "wav" : "mp3";
    try {
      const path = await saveDialog({
        defaultPath: `Korvane-audio.${extension}`,
        filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
      });
      if (path === null) return;
      await writeFile(path, result);
    } catch (reason) {
      console.error("Saving the audio failed", reason);
      setSaveAudioFailed(true);
    }
  };

  const shown = task === "transcription" ? source : result;
  const shownUrl = useObjectUrl(shown);
  const shownBytes = useBytes(shown);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const taskReceipts = receipts.filter((receipt) => receipt.task === task);
  const busy = running || recording;
  const canCreate = model !== null && fromServer && connected && quote !== null && !running && !recording;
  const transcriptShown = task === "transcription" && captions !== null;

  return (
    <div data-view={`audio-${task}`} {...block} className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="relative flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
        <div className="flex flex-wrap items-center gap-2">
          {charged !== null && <Badge data-badge="charged">{t("bundle.charged", { credits: charged })}</Badge>}
          {saved === true && <Badge variant="secondary" data-badge="saved">{t("result.saved")}</Badge>}
        </div>
        {saved === false && (
          <p role="alert" data-slot="save-failed" className="text-destructive text-sm">
            {t("errors.saveFailed")}
          </p>
        )}

        {shown && shownUrl ? (
          <section data-slot="audio-result" className="flex flex-col gap-3 rounded-lg border p-4">
            <AudioResultPlayer
              src={shownUrl}
              durationHint={duration}
              onProgress={setProgress}
              seekRequest={seekRequest}
              waveform={shownBytes && <AudioWaveform bytes={shownBytes} progress={progress} onDuration={setDuration} />}
            />
            {task !== "transcription" && result && (
              <div className="flex flex-col gap-1">
                <Button variant="outline" size="sm" className="self-start" onClick={() => void saveAudio()} data-action="save-audio">
                  {t("result.saveAudio")}
                </Button>
                {saveAudioFailed && (
                  <p role="alert" className="text-destructive text-xs">
                    {t("transcriptExport.saveFailed")}
                  </p>
                )}
              </div>
            )}
          </section>
        ) : (
          <section data-slot="audio-empty" className="flex flex-col items-center justify-center gap-3 rounded-lg border border-dashed p-10 text-center">
            <FileAudio aria-hidden className="text-muted-foreground size-10" />
            <h3 className="font-semibold">{t(`tasks.${task}`)}</h3>
            <p className="text-muted-foreground text-sm">
              {task === "transcription" ? t("result.emptyTranscription") : t("result.emptyOther")}
            </p>
            <div className="flex gap-2">
              <Badge variant="outline">{t("result.languages")}</Badge>
              <Badge variant="outline">{task === "transcription" ? t("transcript.title") : t("result.saveAudio")}</Badge>
            </div>
          </section>
        )}

        {transcriptShown && (
          <section data-slot="transcript" className="flex flex-col gap-3">
            <h3 className="font-semibold">{t("transcript.title")}</h3>
            {captions.length > 0 ? (
              <ol className="flex flex-col gap-2">
                {captions.map((caption, index) => (
                  <li key={index} data-caption={index + 1} className="flex items-start gap-2">
                    <Button
                      variant="ghost"
                      size="sm"
                      dir="ltr"
                      className="font-mono tabular-nums"
                      onClick={() => setSeekRequest({ time: caption.start, id: Date.now() + index })}
                    >
                      {caption.start.toFixed(1)}s
                    </Button>
                    <Textarea
                      dir="auto"
                      className="min-h-8"
                      aria-label={t("transcript.caption", { number: index + 1 })}
                      value={caption.text}
                      onChange={(event) => {
                        const text = event.target.value;
                        setCaptions((current) => current?.map((entry, at) => (at === index ? { ...entry, text } : entry)) ?? null);
                      }}
                    />
                  </li>
                ))}
              </ol>
            ) : (
              <Textarea dir="auto" aria-label={t("transcript.title")} value={transcriptText} onChange={(event) => setTranscriptText(event.target.value)} />
            )}
            <TranscriptExport text={transcriptText} captions={captions} />
          </section>
        )}

        <section data-slot="audio-history" className="flex flex-col gap-2">
          <div className="flex items-center gap-2">
            <h3 className="font-semibold">{t("history.title")}</h3>
            <Badge variant="secondary" data-slot="history-count">
              {taskReceipts.length}
            </Badge>
          </div>
          <p className="text-muted-foreground text-xs">{t("history.hint")}</p>
          <ul className="flex flex-col gap-1">
            {taskReceipts.map((receipt) => (
              <li key={receipt.id}>
                <button
                  type="button"
                  data-receipt={receipt.id}
                  data-receipt-status={receipt.status}
                  disabled={running}
                  onClick={() => void recover(receipt)}
                  className="hover:bg-accent flex w-full items-center gap-3 rounded-md border px-3 py-2 text-start text-sm disabled:opacity-60"
                >
                  <span className="min-w-0 flex-1 truncate font-medium">{receipt.name}</span>
                  {receipt.creditsCharged !== undefined && (
                    <span className="text-muted-foreground text-xs">{t("form.credits", { credits: receipt.creditsCharged })}</span>
                  )}
                  <span className="text-muted-foreground text-xs">{new Date(receipt.time).toLocaleString(i18n.language)}</span>
                  <Badge variant={receipt.status === "failed" ? "destructive" : "outline"}>{t(STATUS_KEYS[receipt.status])}</Badge>
                </button>
              </li>
            ))}
          </ul>
        </section>

        <div className="contents" {...page}>
          <GenerationProgressOverlay active={running} stage={stage} startedAt={startedAt} title={t(`tasks.${task}`)} />
        </div>
      </main>

      <aside className="flex w-80 shrink-0 flex-col border-s">
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
          <h2 className="text-lg font-semibold">{t(`tasks.${task}`)}</h2>
          <AudioForm
            task={task}
            models={models}
            model={model}
            values={values}
            disabled={busy}
            onModel={chooseModel}
            onChange={(change) => setValues((current) => ({ ...current, ...change }))}
          />

          {task === "transcription" && (
            <div data-slot="audio-source" className="flex flex-col gap-2">
              <input
                ref={fileInput}
                type="file"
                accept="audio/*"
                hidden
                data-source-input
                onChange={(event) => {
                  const file = event.target.files?.[0];
                  event.target.value = "";
                  if (file) takeSource(file);
                }}
              />
              <div className="flex flex-wrap gap-2">
                <Button variant="outline" size="sm" disabled={busy} onClick={() => fileInput.current?.click()} data-action="upload-audio">
                  <Upload />
                  {t("transcription.upload")}
                </Button>
                {canRecord &&
                  (recording ? (
                    <Button variant="destructive" size="sm" disabled={running} onClick={recorder.stop} data-action="stop-recording">
                      <Square />
                      {t("transcription.stop")}
                    </Button>
                  ) : (
                    <Button variant="outline" size="sm" disabled={running} onClick={() => void recorder.start()} data-action="record-audio">
                      <Mic />
                      {t("transcription.record")}
                    </Button>
                  ))}
              </div>
              {source && (
                <p data-slot="source-name" className="text-muted-foreground truncate text-xs" title={source.name}>
                  {source.name}
                </p>
              )}
            </div>
          )}
        </div>

        <div className="flex flex-col gap-2 border-t p-4">
          <div data-slot="audio-quote" className="text-sm">
            {checking ? (
              <span className="text-muted-foreground">{t("quote.checking")}</span>
            ) : quote ? (
              quote.reservation ? (
                <div className="flex flex-col gap-1">
                  <span className="font-medium">{t("quote.reserve", { credits: quote.credits })}</span>
                  <span className="text-muted-foreground text-xs">{t("quote.reservationNote")}</span>
                </div>
              ) : (
                <span className="font-medium">{t("form.credits", { credits: quote.credits })}</span>
              )
            ) : null}
          </div>
          <Button disabled={!canCreate} onClick={() => void create()} data-audio-create>
            {running ? t("form.processing") : t("form.create")}
          </Button>
          {error && (
            <p role="alert" dir="auto" data-slot="audio-error" className="text-destructive text-sm">
              {error}
            </p>
          )}
          {connected && !fromServer && <p data-slot="audio-note" className="text-muted-foreground text-xs">{t("notes.updateBackend")}</p>}
          {!connected && <p data-slot="audio-note" className="text-muted-foreground text-xs">{t("notes.connect")}</p>}
        </div>
      </aside>
    </div>
  );
}
