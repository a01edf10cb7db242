// The upscale view's gate: in front of the view until every model file its choice needs is on
// disk, with one download block per missing file. Each file has its own status, progress and
// error, and its own download, pause and cancel; a file this build cannot download is looked
// for again on its button and whenever the window regains the focus.

import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type ModelDownloadProgress, discard_model_download, pause_model_download } from "@/platform/commands";
import { ModelFileControls } from "./model-gate";
import {
  type ModelFileStatus,
  checked_file_status,
  download_error_text,
  run_model_download,
  useRecheckOnFocus,
} from "./model-download";
import { Spinner } from "./spinner";

const ignore = () => undefined;

export interface GateModelFile {
  filename: string;
  label: string;
  sizeLabel: string;
}

interface Entry {
  status: ModelFileStatus;
  progress: ModelDownloadProgress | null;
  error: string | null;
}

// A download this gate started: whether its Cancel is under way.
interface Download {
  promise: Promise<unknown>;
  cancelling: boolean;
}

export function UpscaleModelGate({ models, children }: { models: readonly GateModelFile[]; children?: ReactNode }) {
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const [entries, setEntries] = useState<Readonly<Record<string, Entry>>>({});
  const alive = useRef(true);
  // Counts the lists of files; a check of an older list is dropped.
  const listGeneration = useRef(0);
  // Every download of the gate that has not settled, by file; paused when the view closes.
  const running = useRef(new Map<string, Download>());
  // The downloads started since the list last changed: Download does nothing twice for them.
  const startedForList = useRef(new Set<string>());

  const update = useCallback((file: string, change: Partial<Entry>) => {
    if (!alive.current) return;
    setEntries((current) => ({ ...current, [file]: { ...(current[file] ?? BLANK), ...change } }));
  }, []);

  // Checks one file of the list `generation`; the answer is dropped once the list has changed.
  const check = useCallback(
    (file: string, generation: number) => {
      checked_file_status(file).then(
        (status) => {
          if (generation === listGeneration.current) update(file, { status });
        },
        (error: unknown) => {
          if (generation === listGeneration.current) update(file, { status: "error", error: download_error_text(error, tRef.current) });
        },
      );
    },
    [update],
  );

  useEffect(() => {
    alive.current = true;
    const downloads = running.current;
    return () => {
      alive.current = false;
      for (const file of downloads.keys()) pause_model_download({ filename: file }).catch(ignore);
    };
  }, []);

  const names = models.map((model) => model.filename);
  const listKey = names.join("\n");
  useEffect(() => {
    const listed = listKey === "" ? [] : listKey.split("\n");
    const generation = ++listGeneration.current;
    startedForList.current = new Set();
    for (const file of running.current.keys()) {
      if (!listed.includes(file)) pause_model_download({ filename: file }).catch(ignore);
    }
    setEntries((current) => {
      const next = { ...current };
      for (const file of listed) next[file] = { ...BLANK, status: "checking" };
      return next;
    });
    for (const file of listed) check(file, generation);
  }, [listKey, update, check]);

  // Looks again for the files this build cannot download.
  const checkAgain = (file: string) => {
    if (alive.current && !running.current.has(file)) check(file, listGeneration.current);
  };
  const withoutSource = names.filter((file) => entries[file]?.status === "no-source");
  useRecheckOnFocus(withoutSource.length > 0, () => withoutSource.forEach(checkAgain));

  const download = (file: string) => {
    if (!alive.current || startedForList.current.has(file)) return;
    startedForList.current.add(file);
    update(file, { status: "downloading", error: null });
    const record: Download = { promise: Promise.resolve(), cancelling: false };
    const onProgress = (progress: ModelDownloadProgress) => {
      // A pause sent before the native side registered the download found nothing to pause.
      if (!alive.current || record.cancelling) {
        pause_model_download({ filename: file }).catch(ignore);
        return;
      }
      update(file, { progress });
    };
    const promise = run_model_download(file, onProgress, () => alive.current);
    record.promise = promise;
    running.current.set(file, record);
    promise
      .then(
        (outcome) => {
          if (outcome === null || record.cancelling) return;
          update(file, { status: outcome.status === "Paused" ? "paused" : "ready" });
        },
        (error: unknown) => {
          if (record.cancelling) return;
          update(file, { status: "error", error: download_error_text(error, tRef.current) });
        },
      )
      .finally(() => {
        if (running.current.get(file) === record) running.current.delete(file);
        startedForList.current.delete(file);
      });
  };

  const pause = (file: string) => {
    pause_model_download({ filename: file }).catch(ignore);
  };

  // Ends in missing: the running download is paused and awaited before its partial file is
  // discarded.
  const cancel = async (file: string) => {
    const record = running.current.get(file);
    if (record?.cancelling) return;
    if (record) {
      record.cancelling = true;
      pause_model_download({ filename: file }).catch(ignore);
      await record.promise.catch(ignore);
    }
    try {
      await discard_model_download({ filename: file });
    } catch {
      // Nothing left to discard, or it could not be removed; the file shows missing either way.
    }
    update(file, { status: "missing", progress: null, error: null });
  };

  const listed = names.map((file) => ({ file, entry: entries[file] }));
  if (listed.every(({ entry }) => entry?.status === "ready")) return <>{children}</>;
  if (listed.some(({ entry }) => !entry || entry.status === "checking")) {
    return (
      <div data-slot="model-gate" data-status="checking" className="flex min-h-0 flex-1 items-center justify-center">
        <Spinner className="text-muted-foreground" />
      </div>
    );
  }
  return (
    <div data-slot="model-gate" data-status="blocked" className="flex min-h-0 flex-1 flex-col items-center justify-center gap-8 p-6">
      {models.map((model) => {
        const entry = entries[model.filename];
        if (!entry || entry.status === "ready" || entry.status === "checking") return null;
        return (
          <ModelFileControls
            key={model.filename}
            className="w-64"
            filename={model.filename}
            label={model.label}
            sizeLabel={model.sizeLabel}
            status={entry.status}
            progress={entry.progress}
            error={entry.error}
            onDownload={() => download(model.filename)}
            onPause={() => pause(model.filename)}
            onCancel={() => void cancel(model.filename)}
            onCheckAgain={() => checkAgain(model.filename)}
          />
        );
      })}
    </div>
  );
}

const BLANK: Entry = Object.freeze({ status: "checking", progress: null, error: null }) as Entry;
