// Saving a transcript on the device: the text as TXT, or its captions as SRT or VTT
// subtitles. Subtitles need word timings; without them only TXT is offered.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { type Caption, subtitle_file } from "@/generation";
import { saveDialog } from "@/platform/dialog";
import { writeFile } from "@/platform/fs";

export type TranscriptFormat = "txt" | "srt" | "vtt";
const FORMATS: readonly TranscriptFormat[] = ["txt", "srt", "vtt"];

export interface TranscriptExportProps {
  text: string;
  captions: readonly Caption[];
  // The proposed file name, without its extension.
  fileName?: string;
}

export function transcript_file_text(format: TranscriptFormat, text: string, captions: readonly Caption[]): string {
  return format === "txt" ? text : subtitle_file(captions, format);
}

export function TranscriptExport({ text, captions, fileName = "Korvane-transcript" }: TranscriptExportProps) {
  const { t } = useTranslation("audio");
  const [failed, setFailed] = useState(false);
  const timed = captions.length > 0;

  const save = async (format: TranscriptFormat) => {
    setFailed(false);
    try {
      const content = transcript_file_text(format, text, captions);
      const path = await saveDialog({
        defaultPath: `${fileName}.${format}`,
        filters: [{ name: format.toUpperCase(), extensions: [format] }],
      });
      if (path === null) return;
      await writeFile(path, new Blob([content], { type: "text/plain" }));
    } catch {
      setFailed(true);
    }
  };

  return (
    <div data-slot="transcript-export" className="flex flex-col gap-2">
      <p className="text-sm font-medium">{t("transcriptExport.title")}</p>
      <div className="flex gap-2">
        {FORMATS.map((format) => (
          <Button
            key={format}
            size="sm"
            variant="outline"
            disabled={format !== "txt" && !timed}
            aria-label={t("transcriptExport.save", { format: format.toUpperCase() })}
            onClick={() => void save(format)}
          >
            {format.toUpperCase()}
          </Button>
        ))}
      </div>
      <p className="text-muted-foreground text-xs">{timed ? t("transcriptExport.localHint") : t("transcriptExport.noTimings")}</p>
      {failed && (
        <p role="alert" className="text-destructive text-xs">
          {t("transcriptExport.saveFailed")}
        </p>
      )}
    </div>
  );
}
