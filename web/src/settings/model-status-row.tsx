// One model file in the model downloads dialog: whether it is there, its download with the
// bytes so far, and its removal. Each row keeps only its own file's progress payloads, so
// several rows may download at once.

import { CheckIcon, DownloadIcon, Loader2Icon, Trash2Icon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { IconHint } from "@/components/ui/tooltip";
import { errorCodeOf } from "@/i18n";
import { download_error_text, download_size_pair, run_model_download } from "@/local-ai";
import { type ModelDownloadProgress, check_model_exists, remove_model_file } from "@/platform/commands";

export interface ModelStatusRowProps {
  filename: string;
  label: string;
  sizeLabel: string;
}

export function ModelStatusRow({ filename, label, sizeLabel }: ModelStatusRowProps) {
  const { t } = useTranslation();
  const [present, setPresent] = useState<boolean | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [progress, setProgress] = useState<ModelDownloadProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  // A failed check leaves the row unchecked, which offers the download.
  const check = (isCurrent: () => boolean = () => true) =>
    check_model_exists({ filename }).then(
      (exists) => isCurrent() && setPresent(exists),
      () => undefined,
    );

  useEffect(() => {
    let current = true;
    setPresent(null);
    void check(() => current);
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- check is made anew at each render from filename alone
  }, [filename]);

  const download = async () => {
    setDownloading(true);
    setError(null);
    setProgress(null);
    try {
      const outcome = await run_model_download(filename, setProgress);
      // A pause asked for elsewhere leaves a partial file: not a model yet.
      setPresent(outcome?.status === "Completed");
    } catch (failure) {
      setError(download_error_text(failure, t));
    } finally {
      setDownloading(false);
      setProgress(null);
    }
  };

  const remove = async () => {
    setRemoving(true);
    setError(null);
    try {
      await remove_model_file({ filename });
    } catch (failure) {
      setError(t(errorCodeOf(failure) === "busy" ? "backendErrors.busy" : "modelStatusRow.removeFailed"));
    } finally {
      setRemoving(false);
    }
    // Shows what is really there now (a packaged copy comes back, for one).
    await check();
  };

  const removeLabel = t("modelStatusRow.remove", { label });
  return (
    <div
      data-slot="model-status-row"
      data-file={filename}
      data-present={present === null ? undefined : String(present)}
      className="flex items-center justify-between gap-3 rounded-lg border px-3 py-2"
    >
      <div className="min-w-0">
        <p className="text-sm font-medium">{label}</p>
        <p className="text-xs text-muted-foreground">
          <span dir="ltr">{sizeLabel}</span>
          {downloading && progress && <span dir="ltr">{` — ${download_size_pair(progress)}`}</span>}
        </p>
        {error && (
          <p role="alert" className="text-xs text-destructive">
            {error}
          </p>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {downloading ? (
          <Loader2Icon aria-hidden="true" data-slot="spinner" className="size-4 animate-spin text-muted-foreground" />
        ) : present ? (
          <>
            <CheckIcon aria-hidden="true" data-slot="model-present" className="size-4 text-brand" />
            <IconHint label={removeLabel}>
              <Button
                variant="outline"
                size="icon-sm"
                aria-label={removeLabel}
                disabled={removing}
                onClick={() => void remove()}
              >
                <Trash2Icon aria-hidden="true" />
              </Button>
            </IconHint>
          </>
        ) : (
          <Button variant="outline" size="sm" onClick={() => void download()}>
            <DownloadIcon aria-hidden="true" />
            {t("common.download")}
          </Button>
        )}
      </div>
    </div>
  );
}
