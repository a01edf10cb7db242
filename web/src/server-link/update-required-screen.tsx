// The lock screen of a required update: the download starts on its own (and again after a
// "Paused" or a retry), its progress fills the bar, and once it has completed the user can
// restart into the installer. There is no way past it.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { translateBackendError } from "@/i18n";
import { format_megabytes } from "@/lib/format-megabytes";
import { APP_UPDATE_PROGRESS_EVENT, type UpdateProgress, install_app_update } from "@/platform/commands";
import { listen } from "@/platform/events";
import { LogoMark } from "@/shell/logo";
import { useAppLockStore } from "./app-lock-store";
import { progress_percent } from "./app-update-phase-store";
import { download_through_busy } from "./update-download";

type ScreenState = "downloading" | "ready" | "error";

export function UpdateRequiredScreen() {
  const { t } = useTranslation();
  const handshake = useAppLockStore((s) => s.handshake);
  const [state, setState] = useState<ScreenState>("downloading");
  const [errorText, setErrorText] = useState("");
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const mounted = useRef(true);
  const attempt = useRef(0);

  const startDownload = useCallback(async () => {
    const mine = ++attempt.current;
    const current = () => mounted.current && attempt.current === mine;
    for (;;) {
      setState("downloading");
      setErrorText("");
      const subscription: { listening: boolean; stop: (() => void) | null } = { listening: true, stop: null };
      listen<UpdateProgress>(APP_UPDATE_PROGRESS_EVENT, (event) => {
        if (current()) setProgress(event.payload);
      }).then(
        (stop) => {
          if (subscription.listening) subscription.stop = stop;
          else stop();
        },
        () => undefined,
      );
      const result = await download_through_busy(current);
      subscription.listening = false;
      subscription.stop?.();
      if (!current() || "abandoned" in result) return;
      if ("error" in result) {
        setErrorText(translateBackendError(result.error, t, t("appUpdate.downloadFailed")));
        setState("error");
        return;
      }
      if (result.outcome.status === "Completed") {
        setState("ready");
        return;
      }
    }
  }, [t]);

  useEffect(() => {
    mounted.current = true;
    void startDownload();
    return () => {
      mounted.current = false;
    };
  }, [startDownload]);

  const install = () => {
    install_app_update().catch((error: unknown) => {
      if (!mounted.current) return;
      setErrorText(translateBackendError(error, t, t("appUpdate.installFailed")));
      setState("error");
    });
  };

  const notes = handshake?.notes ?? "";
  return (
    <div data-update-required={state} className="flex w-full max-w-md flex-col items-center gap-4 text-center">
      <LogoMark className="size-16" />
      <h1 className="text-xl font-semibold">{t("appUpdate.required.title")}</h1>
      <p className="text-sm text-muted-foreground">
        {t("appUpdate.required.description", { version: handshake?.latestVersion ?? "" })}
      </p>
      {notes !== "" && <p className="text-sm whitespace-pre-line text-muted-foreground">{notes}</p>}
      {state === "downloading" && (
        <div className="flex w-full flex-col gap-2">
          <Progress value={progress_percent(progress)} data-update-progress />
          <p className="text-xs text-muted-foreground tabular-nums">
            {progress
              ? `${format_megabytes(progress.downloaded)} / ${format_megabytes(progress.total)}`
              : t("common.starting")}
          </p>
        </div>
      )}
      {state === "ready" && (
        <Button data-update-install onClick={install}>
          {t("appUpdate.restartToInstall")}
        </Button>
      )}
      {state === "error" && (
        <>
          <p data-update-error className="text-sm text-destructive">
            {errorText}
          </p>
          <Button variant="outline" data-update-retry onClick={() => void startDownload()}>
            {t("common.retryDownload")}
          </Button>
        </>
      )}
    </div>
  );
}
