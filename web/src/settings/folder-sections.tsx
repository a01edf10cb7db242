// The gallery folder and the 3D model library sections. A new gallery folder is accepted only
// once the library has been checked against it (the two must stay apart); moving the library
// is first inspected, then confirmed in a dialog that says how much will move.

import { FolderOpenIcon, Loader2Icon } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { IconHint } from "@/components/ui/tooltip";
import { useLoaded } from "@/lib/use-loaded";
import {
  default_library_folder,
  inspect_library_migration,
  library_error_text,
  migrate_library,
  validate_library_folder,
} from "@/models-3d";
import type { ModelLibrarySummary } from "@/platform/commands";
import { openDialog } from "@/platform/dialog";
import { useSettingsStore } from "@/state/settings-store";
import { BlockSection, ErrorLine } from "./section";

// A library command's failure in the interface language: its sentence's text, or the failed
// step's own when the command answered anything else.
function library_failure(failure: unknown, t: (key: string, values?: { detail: string }) => string, step: "checkFailed" | "moveFailed") {
  return library_error_text(failure, t) ?? t(`threeD.libraryErrors.${step}`);
}

// The chosen folder, or null unless the dialog answered a single path.
export async function choose_folder(): Promise<string | null> {
  const answer: unknown = await openDialog({ directory: true, multiple: false });
  return typeof answer === "string" ? answer : null;
}

// Megabytes in the system's number format, at most one decimal, then " MB".
export function summary_size(bytes: number): string {
  return `${new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 }).format(bytes / 1048576)} MB`;
}

function PathBox({ text, title, muted }: { text: string; title?: string; muted?: boolean }) {
  const box = (
    <div
      dir="ltr"
      data-slot="folder-box"
      className={`min-w-0 flex-1 truncate rounded-md border bg-muted/40 px-3 py-1.5 text-start text-xs ${muted ? "text-muted-foreground" : ""}`}
    >
      {text}
    </div>
  );
  return title ? <IconHint label={<span dir="ltr">{title}</span>}>{box}</IconHint> : box;
}

export function GallerySection() {
  const { t } = useTranslation();
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const [error, setError] = useState("");

  const browse = async () => {
    const chosen = await choose_folder();
    if (chosen === null) return;
    setError("");
    try {
      await validate_library_folder(chosen);
      useSettingsStore.getState().setGalleryFolder(chosen);
    } catch (failure) {
      setError(library_failure(failure, t, "checkFailed"));
    }
  };

  return (
    <BlockSection
      slot="settings-gallery"
      label={t("settingsView.galleryFolder.label")}
      description={t("settingsView.galleryFolder.description")}
    >
      <div className="flex items-center gap-2">
        {galleryFolder ? (
          <PathBox text={galleryFolder} />
        ) : (
          <PathBox text={t("settingsView.galleryFolder.noFolderSelected")} muted />
        )}
        <Button variant="outline" size="sm" onClick={() => void browse()}>
          <FolderOpenIcon aria-hidden="true" />
          {t("settingsView.galleryFolder.browse")}
        </Button>
      </div>
      <ErrorLine text={error} />
    </BlockSection>
  );
}

export function ModelLibrarySection() {
  const { t } = useTranslation();
  const libraryFolder = useSettingsStore((s) => s.modelLibraryFolder);
  const defaultLocation = useLoaded(default_library_folder) ?? "";
  const [pending, setPending] = useState<{ destination: string | null } | null>(null);
  const [plan, setPlan] = useState<ModelLibrarySummary | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const inspect = async (destination: string | null) => {
    setBusy(true);
    setError("");
    try {
      const answer = await inspect_library_migration(destination);
      setPending({ destination });
      setPlan(answer);
    } catch (failure) {
      setError(library_failure(failure, t, "checkFailed"));
    } finally {
      setBusy(false);
    }
  };

  const browse = async () => {
    const chosen = await choose_folder();
    if (chosen !== null) await inspect(chosen);
  };

  const move = async () => {
    if (!pending) return;
    setBusy(true);
    setError("");
    try {
      await migrate_library(pending.destination);
      // Stored even when the view has gone meanwhile: the files are already there.
      useSettingsStore.getState().setModelLibraryFolder(pending.destination);
      setPlan(null);
      setPending(null);
    } catch (failure) {
      setError(library_failure(failure, t, "moveFailed"));
    } finally {
      setBusy(false);
    }
  };

  const cancel = () => {
    setPlan(null);
    setPending(null);
    setError("");
  };

  const onOpenChange = (open: boolean) => {
    if (open || busy) return;
    setPlan(null);
    setPending(null);
  };

  const shown = libraryFolder || defaultLocation || t("settingsView.modelLibrary.defaultLocation");
  const tooltip = libraryFolder || defaultLocation || undefined;
  return (
    <BlockSection
      slot="settings-model-library"
      label={t("settingsView.modelLibrary.label")}
      description={t("settingsView.modelLibrary.description")}
    >
      <div className="flex items-center gap-2">
        <PathBox text={shown} title={tooltip} muted={!libraryFolder} />
        {libraryFolder && (
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void inspect(null)}>
            {t("settingsView.modelLibrary.reset")}
          </Button>
        )}
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void browse()}>
          {busy ? (
            <Loader2Icon aria-hidden="true" data-slot="spinner" className="animate-spin" />
          ) : (
            <FolderOpenIcon aria-hidden="true" />
          )}
          {t("settingsView.galleryFolder.browse")}
        </Button>
      </div>
      {!plan && <ErrorLine text={error} />}
      <Dialog open={plan !== null} onOpenChange={onOpenChange}>
        <DialogContent data-slot="library-move-dialog" showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>{t("settingsView.modelLibrary.confirmTitle")}</DialogTitle>
            <DialogDescription>{t("settingsView.modelLibrary.confirmDescription")}</DialogDescription>
          </DialogHeader>
          {plan && (
            <div className="space-y-1 rounded-md border bg-muted/40 p-3 text-xs">
              <p dir="ltr" className="text-start break-all">
                {plan.path}
              </p>
              <p className="text-muted-foreground">
                {t("settingsView.modelLibrary.moveSummary", { count: plan.files, size: summary_size(plan.bytes) })}
              </p>
            </div>
          )}
          <ErrorLine text={error} />
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={cancel}>
              {t("common.cancel")}
            </Button>
            <Button disabled={busy} onClick={() => void move()}>
              {busy && <Loader2Icon aria-hidden="true" data-slot="spinner" className="animate-spin" />}
              {t("settingsView.modelLibrary.move")}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </BlockSection>
  );
}
