// The preview of an audio bundle: the model that made it, what it cost, the transcript with
// its export, and the waveform and player of its audio.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { AudioResultPlayer, AudioWaveform, TranscriptExport } from "@/audio";
import { Badge } from "@/components/ui/badge";
import { type Caption, type ReadAudioReceipt, read_audio_receipt, read_transcript_bundle } from "@/generation";
import { useAudioStrings, useAudioTextBlock } from "@/i18n";
import { readFile, stat } from "@/platform/fs";
import { dirname } from "@/platform/path";

// A larger file is not read whole for its waveform.
export const WAVEFORM_BYTE_LIMIT = 40 * 1024 * 1024;

interface Loaded {
  receipt: ReadAudioReceipt;
  transcript: { text: string; captions: Caption[]; timingsFailed: boolean } | null;
  waveform: Uint8Array | null;
  showsMedia: boolean;
}

async function loadBundle(path: string): Promise<Loaded> {
  const receipt = await read_audio_receipt(path);
  let transcript: Loaded["transcript"] = null;
  if (receipt.task === "transcription") {
    try {
      transcript = { ...(await read_transcript_bundle(await dirname(path), receipt)), timingsFailed: false };
    } catch {
      transcript = { text: receipt.transcript ?? "", captions: [], timingsFailed: true };
    }
  }
  const showsMedia = receipt.task !== "transcription" || receipt.sourceFile !== undefined;
  let waveform: Uint8Array | null = null;
  if (showsMedia) {
    try {
      const info = await stat(receipt.mediaPath);
      if (info.size <= WAVEFORM_BYTE_LIMIT) waveform = await readFile(receipt.mediaPath);
    } catch {
      waveform = null;
    }
  }
  return { receipt, transcript, waveform, showsMedia };
}

export function AudioBundlePanel({ path }: { path: string }) {
  const { t } = useTranslation("audio");
  useAudioStrings();
  const { block } = useAudioTextBlock();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failed, setFailed] = useState(false);
  const [progress, setProgress] = useState(0);
  const [duration, setDuration] = useState(0);

  useEffect(() => {
    let live = true;
    setLoaded(null);
    setFailed(false);
    loadBundle(path).then(
      (bundle) => live && setLoaded(bundle),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [path]);

  if (failed) {
    return (
      <p role="alert" {...block} className="text-destructive p-6 text-sm">
        {t("bundle.readFailed")}
      </p>
    );
  }
  if (!loaded) return null;
  const { receipt, transcript, waveform, showsMedia } = loaded;
  return (
    <div data-slot="audio-bundle-panel" {...block} className="flex w-full max-w-2xl flex-col gap-4 p-6">
      <h2 className="text-lg font-semibold">{receipt.model}</h2>
      {receipt.creditsCharged !== undefined && (
        <Badge variant="secondary" className="self-start" data-audio-charged>
          {t("bundle.charged", { credits: receipt.creditsCharged })}
        </Badge>
      )}
      {transcript && (
        <>
          <p dir="auto" className="bg-muted max-h-64 overflow-auto rounded-md p-3 text-sm whitespace-pre-wrap" data-audio-transcript>
            {transcript.text}
          </p>
          {transcript.timingsFailed && <p className="text-muted-foreground text-xs">{t("bundle.timingsFailed")}</p>}
          <TranscriptExport text={transcript.text} captions={transcript.captions} fileName={`Korvane-transcript-${receipt.jobId}`} />
        </>
      )}
      {showsMedia && waveform && (
        <AudioResultPlayer
          src={receipt.mediaUrl}
          durationHint={duration}
          onProgress={setProgress}
          waveform={<AudioWaveform bytes={waveform} progress={progress} onDuration={setDuration} />}
        />
      )}
    </div>
  );
}
