// The panel in front of a local tool until its model file is on disk: it checks for the file,
// and while the file is missing offers its download with progress, pause, resume and cancel,
// or, where this build cannot download it, names the file and the models folder and checks
// again on its button and whenever the window regains the focus. Once the file is there (or
// the tool runs in the cloud) only the tool itself is shown.

import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { useLoaded } from "@/lib/use-loaded";
import { cn } from "@/lib/utils";
import { type ModelDownloadProgress, discard_model_download, get_models_directory, pause_model_download } from "@/platform/commands";
import {
  type ModelFileStatus,
  checked_file_status,
  download_error_text,
  download_percent,
  download_size_pair,
  run_model_download,
  useRecheckOnFocus,
} from "./model-download";
import { Spinner } from "./spinner";

const ignore = () => undefined;

export interface ModelFileControlsProps {
  filename: string;
  label: string;
  sizeLabel: string;
  status: Exclude<ModelFileStatus, "checking" | "ready">;
  progress: ModelDownloadProgress | null;
  error: string | null;
  onDownload: () => void;
  onPause: () => void;
  onCancel: () => void;
  // Looks for the file again (a build without a download source).
  onCheckAgain: () => void;
  className?: string;
}

// Where the file must go when this build cannot download it: the models folder in force (the
// line waits for the folder rather than show half a sentence).
function NoDownloadSource({ filename }: { filename: string }) {
  const { t } = useTranslation();
  const folder = useLoaded(get_models_directory);
  if (folder === null) return null;
  return <p className="text-sm text-muted-foreground break-words">{t("common.noDownloadSource", { file: filename, folder })}</p>;
}

// One file's block: its label, then what its status offers.
export function ModelFileControls({
  filename,
  label,
  sizeLabel,
  status,
  progress,
  error,
  onDownload,
  onPause,
  onCancel,
  onCheckAgain,
  className,
}: ModelFileControlsProps) {
  const { t } = useTranslation();
  return (
    <div data-slot="model-file-controls" data-status={status} className={cn("flex flex-col items-center gap-3 text-center", className)}>
      <h3 className="font-heading text-base font-medium">{label}</h3>
      {status === "missing" && (
        <>
          <p className="text-sm text-muted-foreground">{t("common.notDownloadedYet", { size: sizeLabel })}</p>
          <Button onClick={onDownload}>{t("common.download")}</Button>
        </>
      )}
      {status === "no-source" && (
        <>
          <NoDownloadSource filename={filename} />
          <Button onClick={onCheckAgain}>{t("personalPresetLoader.retry")}</Button>
        </>
      )}
      {status === "downloading" && (
        <>
          <Progress value={download_percent(progress)} className="w-full" aria-label={label} />
          <p className="text-sm text-muted-foreground tabular-nums" dir="ltr">
            {progress ? download_size_pair(progress) : t("common.starting")}
          </p>
          <div className="flex gap-2">
            <Button variant="outline" onClick={onPause}>
              {t("common.pause")}
            </Button>
            <Button variant="outline" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
          </div>
        </>
      )}
      {status === "paused" && (
        <>
          <p className="text-sm text-muted-foreground">
            {t("common.paused")}
            {progress && (
              <>
                {" — "}
                <span dir="ltr" className="tabular-nums">
                  {download_size_pair(progress)}
                </span>
              </>
            )}
          </p>
          <div className="flex gap-2">
            <Button onClick={onDownload}>{t("common.resume")}</Button>
            <Button variant="outline" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
          </div>
        </>
      )}
      {status === "error" && (
        <>
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
          <Button onClick={onDownload}>{t("common.retryDownload")}</Button>
        </>
      )}
    </div>
  );
}

export interface ModelGateProps {
  filename: string;
  label: string;
  sizeLabel: string;
  // The tool runs in the cloud: no file is needed.
  bypass?: boolean;
  // The file once it is ready for this gate, else null; called after every change of bypass,
  // status or checked file.
  onReady?: (file: string | null) => void;
  children?: ReactNode;
}

interface GateState {
  // The file this state belongs to; a state of another file shows as checking.
  file: string;
  status: ModelFileStatus;
  progress: ModelDownloadProgress | null;
  error: string | null;
  // The file whose check or download last succeeded.
  checkedFile: string | null;
}

// One mount of the gate for one file. Answers that arrive once it is over are dropped.
interface Session {
  file: string;
  alive: boolean;
  cancelling: boolean;
  download: Promise<unknown> | null;
}

const checking = (file: string): GateState => ({ file, status: "checking", progress: null, error: null, checkedFile: null });

export function ModelGate({ filename, label, sizeLabel, bypass = false, onReady, children }: ModelGateProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<GateState>(() => checking(filename));
  const sessionRef = useRef<Session | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  // Updates the state of the session's file, when the session is still the gate's.
  const update = useCallback((session: Session, change: (s: GateState) => Partial<GateState>) => {
    if (!session.alive) return;
    setState((s) => (s.file === session.file ? { ...s, ...change(s) } : s));
  }, []);

  // Checks the session's file and records the answer (the checked file too, when it answered).
  const check = useCallback(
    (session: Session) => {
      checked_file_status(session.file).then(
        (status) => update(session, () => ({ status, checkedFile: session.file })),
        (error: unknown) => update(session, () => ({ status: "error", error: download_error_text(error, tRef.current) })),
      );
    },
    [update],
  );

  useEffect(() => {
    const session: Session = { file: filename, alive: true, cancelling: false, download: null };
    sessionRef.current = session;
    setState(checking(filename));
    check(session);
    return () => {
      session.alive = false;
      if (session.download) pause_model_download({ filename }).catch(ignore);
    };
  }, [filename, update, check]);

  // Looks for the file again while this build cannot download it.
  const checkAgain = () => {
    const session = sessionRef.current;
    if (session?.alive && !session.download) check(session);
  };
  useRecheckOnFocus(state.file === filename && state.status === "no-source", checkAgain);

  const download = () => {
    const session = sessionRef.current;
    if (!session?.alive || session.download) return;
    const { file } = session;
    update(session, () => ({ status: "downloading", error: null }));
    const onProgress = (progress: ModelDownloadProgress) => {
      // A pause sent before the native side registered the download found nothing to pause;
      // the download's events show it still runs, so the pause is sent again.
      if (!session.alive || session.cancelling) {
        pause_model_download({ filename: file }).catch(ignore);
        return;
      }
      update(session, () => ({ progress }));
    };
    const run = run_model_download(file, onProgress, () => session.alive);
    session.download = run;
    run
      .then(
        (outcome) => {
          if (outcome === null || session.cancelling) return;
          update(session, () => ({ status: outcome.status === "Paused" ? "paused" : "ready", checkedFile: file }));
        },
        (error: unknown) => {
          if (session.cancelling) return;
          update(session, () => ({ status: "error", error: download_error_text(error, tRef.current) }));
        },
      )
      .finally(() => {
        if (session.download === run) session.download = null;
      });
  };

  const pause = () => {
    pause_model_download({ filename }).catch(ignore);
  };

  // Ends in missing, never in paused: the running download is paused and awaited before its
  // partial file is discarded.
  const cancel = async () => {
    const session = sessionRef.current;
    if (!session?.alive || session.cancelling) return;
    const { file } = session;
    session.cancelling = true;
    await pause_model_download({ filename: file }).catch(ignore);
    await session.download?.catch(ignore);
    await discard_model_download({ filename: file }).catch(ignore);
    session.cancelling = false;
    update(session, () => ({ progress: null, status: "missing" }));
  };

  const current = state.file === filename ? state : checking(filename);
  const ready = !bypass && current.status === "ready" && current.checkedFile === filename;

  // Called on changes of bypass, status and checked file only, not on a new callback.
  const onReadyRef = useRef(onReady);
  onReadyRef.current = onReady;
  useEffect(() => {
    onReadyRef.current?.(ready ? filename : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- ready and filename follow from these three; a new callback alone must not call it
  }, [bypass, current.status, current.checkedFile]);

  if (bypass || ready) return <>{children}</>;
  if (current.status === "checking" || current.status === "ready") {
    return (
      <div data-slot="model-gate" data-status="checking" className="flex min-h-0 flex-1 items-center justify-center">
        <Spinner className="text-muted-foreground" />
      </div>
    );
  }
  return (
    <div data-slot="model-gate" data-status={current.status} className="flex min-h-0 flex-1 items-center justify-center p-6">
      <ModelFileControls
        className="w-64"
        filename={filename}
        label={label}
        sizeLabel={sizeLabel}
        status={current.status}
        progress={current.progress}
        error={current.error}
        onDownload={download}
        onPause={pause}
        onCancel={() => void cancel()}
        onCheckAgain={checkAgain}
      />
    </div>
  );
}
