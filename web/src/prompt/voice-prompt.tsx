// "Speak": the voice prompt dialog and the button that opens it, with its undo.

import { Mic, Pause, Play, RotateCcw, Square, Trash2, Undo2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Slider } from "@/components/ui/slider";
import { IconHint } from "@/components/ui/tooltip";
import { translateBackendError } from "@/i18n";
import { cn } from "@/lib/utils";
import { type PromptModality, voice_prompt } from "./prompt-api";
import { VOICE_MAX_SECONDS, type VoiceEnvironment, type VoiceProblem, VoiceSession, browser_voice_environment } from "./voice-session";

export const WAVE_BARS = 44;

// The decorative waveform's resting heights (0..1), fixed for each bar.
export function wave_bar_height(index: number): number {
  return 0.24 + ((17 * index + 7 * index * index) % 68) / 100;
}

// "0:07": seconds within the recording's range, as two digits.
export function format_voice_time(seconds: number): string {
  const whole = Math.floor(Math.min(VOICE_MAX_SECONDS, Math.max(0, Number.isFinite(seconds) ? seconds : 0)));
  return `0:${String(whole).padStart(2, "0")}`;
}

function useProblemText(problem: VoiceProblem | null): string | null {
  const { t } = useTranslation();
  if (problem === null) return null;
  if (typeof problem === "object") return translateBackendError(problem.failure, t, t("prompt.voiceFailed"));
  const keys: Record<Exclude<VoiceProblem, object>, string> = {
    unsupported: "prompt.voiceUnsupported",
    permission: "prompt.voicePermission",
    noDevice: "prompt.voiceNoDevice",
    busy: "prompt.voiceBusy",
    unavailable: "prompt.voiceUnavailable",
    silent: "prompt.voiceSilent",
    tooLarge: "prompt.voiceTooLarge",
    timeout: "prompt.voiceTimeout",
  };
  return t(keys[problem]);
}

function Waveform({ level, live }: { level: number; live: boolean }) {
  const scale = live ? Math.max(0.12, level) : 1;
  return (
    <div data-slot="voice-waveform" aria-hidden className="flex h-16 items-center justify-center gap-[3px]">
      {Array.from({ length: WAVE_BARS }, (_, i) => (
        <span
          key={i}
          className={cn("w-1 rounded-full transition-[height] duration-100", live ? "bg-brand" : "bg-muted-foreground/40")}
          style={{ height: `${Math.round(wave_bar_height(i) * scale * 100)}%` }}
        />
      ))}
    </div>
  );
}

// The ready recording's player. Its length is the recorded time: the header of a recorded
// MP4 may state a wrong one.
function RecordingPlayer({ blob, seconds, disabled }: { blob: Blob; seconds: number; disabled: boolean }) {
  const { t } = useTranslation();
  const audio = useRef<HTMLAudioElement>(null);
  const url = useMemo(() => URL.createObjectURL(blob), [blob]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const atEnd = position >= seconds - 0.05;

  useEffect(() => {
    const element = audio.current;
    return () => element?.pause();
  }, []);

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (playing) {
      element.pause();
      return;
    }
    if (atEnd) {
      element.currentTime = 0;
      setPosition(0);
    }
    void Promise.resolve(element.play()).catch(() => setPlaying(false));
  };
  const label = playing ? t("prompt.voicePause") : atEnd && position > 0 ? t("prompt.voiceReplay") : t("prompt.voicePlay");

  return (
    <div data-slot="voice-player" className="flex items-center gap-3">
      <audio
        ref={audio}
        src={url}
        preload="auto"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          setPlaying(false);
          setPosition(seconds);
        }}
        onTimeUpdate={(event) => {
          const now = event.currentTarget.currentTime;
          if (now >= seconds) {
            event.currentTarget.pause();
            setPosition(seconds);
          } else setPosition(now);
        }}
      />
      <IconHint label={label}>
        <Button variant="outline" size="icon" aria-label={label} disabled={disabled} onClick={toggle}>
          {playing ? <Pause /> : atEnd && position > 0 ? <RotateCcw /> : <Play />}
        </Button>
      </IconHint>
      {/* Time runs left to right in every language. */}
      <Slider
        dir="ltr"
        aria-label={t("prompt.voiceSeek")}
        min={0}
        max={Math.max(0.05, seconds)}
        step={0.05}
        value={[Math.min(position, seconds)]}
        disabled={disabled}
        onValueChange={([value]) => {
          if (value === undefined) return;
          setPosition(value);
          if (audio.current) audio.current.currentTime = value;
        }}
      />
      <span dir="ltr" className="shrink-0 text-xs tabular-nums text-muted-foreground">
        {format_voice_time(position)} / {format_voice_time(seconds)}
      </span>
    </div>
  );
}

export interface VoicePromptDialogProps {
  open: boolean;
  modality: PromptModality;
  onClose: () => void;
  onPrompt: (text: string) => void;
  environment?: VoiceEnvironment;
}

export function VoicePromptDialog({ open, modality, onClose, onPrompt, environment }: VoicePromptDialogProps) {
  const { t } = useTranslation();
  const session = useMemo(
    () => new VoiceSession(environment ?? browser_voice_environment(voice_prompt), modality),
    [environment, modality],
  );
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const problem = useProblemText(snapshot.problem);
  useEffect(() => () => session.reset(), [session]);

  const close = () => {
    session.reset();
    onClose();
  };
  const create = async () => {
    const text = await session.convert();
    if (text === null) return;
    session.reset();
    onPrompt(text);
  };

  const { state, recording } = snapshot;
  const recordingSeconds = recording?.seconds ?? snapshot.elapsedSeconds;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent data-slot="voice-prompt-dialog" data-state-voice={state} showCloseButton={false} className="sm:max-w-md">
        <Button variant="ghost" size="icon-sm" className="absolute top-2 end-2" aria-label={t("prompt.voiceClose")} onClick={close}>
          <X />
        </Button>
        <DialogHeader>
          <DialogTitle>{t("prompt.voiceDialogTitle")}</DialogTitle>
          <DialogDescription>{t("prompt.voiceDialogDescription")}</DialogDescription>
        </DialogHeader>

        {(state === "idle" || state === "opening" || state === "recording") && (
          <div className="flex flex-col gap-3">
            <Waveform level={snapshot.meter} live={state === "recording"} />
            {state === "recording" && (
              <div className="flex items-center gap-3">
                <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-3" aria-hidden>
                  <div data-slot="voice-level" className="h-full bg-brand" style={{ width: `${Math.round(snapshot.meter * 100)}%` }} />
                </div>
                <span dir="ltr" data-slot="voice-elapsed" className="text-xs tabular-nums text-muted-foreground">
                  {format_voice_time(snapshot.elapsedSeconds)} / {format_voice_time(VOICE_MAX_SECONDS)}
                </span>
              </div>
            )}
          </div>
        )}

        {(state === "ready" || state === "converting") && recording && (
          <div className="flex flex-col gap-3">
            <p className="font-medium">{t("prompt.voiceReady")}</p>
            <RecordingPlayer blob={recording.blob} seconds={recording.seconds} disabled={state === "converting"} />
            <dl className="grid grid-cols-2 gap-2 text-xs">
              <div className="flex flex-col">
                <dt className="text-muted-foreground">{t("prompt.voiceRecorded")}</dt>
                <dd dir="ltr" className="tabular-nums">
                  {format_voice_time(recordingSeconds)}
                </dd>
              </div>
              <div className="flex flex-col">
                <dt className="text-muted-foreground">{t("prompt.voiceRemaining")}</dt>
                <dd dir="ltr" className="tabular-nums">
                  {format_voice_time(VOICE_MAX_SECONDS - recordingSeconds)}
                </dd>
              </div>
            </dl>
          </div>
        )}

        {problem && (
          <p role="alert" className="text-sm text-destructive">
            {problem}
          </p>
        )}

        <div className="flex flex-wrap justify-end gap-2">
          {(state === "idle" || state === "opening") && (
            <Button disabled={state === "opening"} onClick={() => void session.start()}>
              <Mic />
              {state === "opening" ? t("prompt.voiceOpening") : t("prompt.voiceStart")}
            </Button>
          )}
          {state === "recording" && (
            <>
              <Button variant="outline" onClick={close}>
                {t("prompt.voiceCancel")}
              </Button>
              <Button onClick={() => void session.stop()}>
                <Square />
                {t("prompt.voiceStop")}
              </Button>
            </>
          )}
          {(state === "ready" || state === "converting") && (
            <>
              <Button variant="ghost" disabled={state === "converting"} onClick={() => session.discard()}>
                <Trash2 />
                {t("prompt.voiceDelete")}
              </Button>
              <Button variant="outline" disabled={state === "converting"} onClick={() => void session.start()}>
                <Mic />
                {t("prompt.voiceRerecord")}
              </Button>
              <Button disabled={state === "converting"} onClick={() => void create()}>
                {state === "converting" ? t("prompt.voiceConverting") : t("prompt.voiceConvert")}
                <Badge variant="secondary">{t("prompt.voiceCreditCost")}</Badge>
              </Button>
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}

export interface VoicePromptButtonProps {
  prompt: string;
  modality: PromptModality;
  onApply: (text: string) => void;
  disabled?: boolean;
  environment?: VoiceEnvironment;
}

export function VoicePromptButton({ prompt, modality, onApply, disabled, environment }: VoicePromptButtonProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [before, setBefore] = useState<string | null>(null);
  const current = useRef(prompt);
  current.current = prompt;

  const applied = (text: string) => {
    setBefore(current.current);
    onApply(text);
    setOpen(false);
    const account = useAccountStore.getState();
    void account.refreshCredits().catch(() => undefined);
    void account.refreshUsage().catch(() => undefined);
  };

  return (
    <>
      <IconHint label={t("prompt.voiceHint")}>
        <Button variant="outline" size="sm" disabled={disabled} onClick={() => setOpen(true)}>
          <Mic />
          {t("prompt.voice")}
        </Button>
      </IconHint>
      {before !== null && (
        <IconHint label={t("prompt.voiceUndo")}>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={t("prompt.voiceUndo")}
            onClick={() => {
              onApply(before);
              setBefore(null);
            }}
          >
            <Undo2 />
          </Button>
        </IconHint>
      )}
      {open && (
        <VoicePromptDialog open modality={modality} environment={environment} onClose={() => setOpen(false)} onPrompt={applied} />
      )}
    </>
  );
}
