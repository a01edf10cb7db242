// Any two images side by side in the split view. The pair, its order and the mode come back
// when the program starts again: the bytes are kept in the slot files, their names and types
// in the comparison store.

import { ArrowLeftRightIcon, ImageIcon, ImagesIcon, RotateCcwIcon, XIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { ImageDropZone } from "@/paste";
import { read_comparison_slot, write_comparison_slot } from "./comparison-slots";
import {
  type ComparisonRole,
  type ComparisonSlot,
  type SlotRecord,
  slot_record_of,
  useComparisonWorkspaceStore,
} from "./comparison-workspace-store";
import { ImageCompare } from "./image-compare";
import { useObjectUrl } from "./use-object-url";

const ROLES: readonly ComparisonRole[] = ["before", "after"];

interface Shown extends SlotRecord {
  slot: ComparisonSlot;
}

type PerRole<T> = Record<ComparisonRole, T>;

const store = () => useComparisonWorkspaceStore.getState();

interface SlotChooserProps {
  role: ComparisonRole;
  record: SlotRecord | null;
  onChoose: (file: File) => void;
  onClear: () => void;
}

function SlotChooser({ role, record, onChoose, onClear }: SlotChooserProps) {
  const { t } = useTranslation();
  return (
    <ImageDropZone
      label={t(`comparisonView.choose.${role}`)}
      onFilesSelected={(files) => files[0] && onChoose(files[0])}
      className="flex min-w-0 flex-1 cursor-pointer items-center gap-3 rounded-lg border border-dashed bg-surface-1 p-3 transition-colors hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring/50"
    >
      <ImageIcon aria-hidden="true" className="size-5 shrink-0 text-muted-foreground" />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-sm font-medium">{t(`comparisonView.${role}`)}</span>
        <span data-slot="comparison-slot-name" className="truncate text-xs text-muted-foreground">
          {record ? record.name : t("comparisonView.emptySlot")}
        </span>
      </span>
      {record && (
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t("comparisonView.clearSlot")}
          title={t("comparisonView.clearSlot")}
          // The button lies inside the zone: neither its click nor its keys open the chooser.
          onClick={(event) => {
            event.stopPropagation();
            onClear();
          }}
          onKeyDown={(event) => event.stopPropagation()}
        >
          <XIcon />
        </Button>
      )}
    </ImageDropZone>
  );
}

export function ComparisonView() {
  const { t } = useTranslation();
  const a = useComparisonWorkspaceStore((s) => s.a);
  const b = useComparisonWorkspaceStore((s) => s.b);
  const swapped = useComparisonWorkspaceStore((s) => s.swapped);
  const mode = useComparisonWorkspaceStore((s) => s.mode);
  const records: PerRole<SlotRecord | null> = { before: swapped ? b : a, after: swapped ? a : b };

  const [files, setFiles] = useState<PerRole<File | null>>({ before: null, after: null });
  const [restoreFailed, setRestoreFailed] = useState(false);
  // Per role, the latest restore or choice; an answer of an older one is dropped.
  const generations = useRef<PerRole<number>>({ before: 0, after: 0 });
  // Per role, the slot file and record the shown file came from.
  const shown = useRef<PerRole<Shown | null>>({ before: null, after: null });

  const show = (role: ComparisonRole, file: File | null, from: Shown | null) => {
    shown.current[role] = from;
    setFiles((current) => ({ ...current, [role]: file }));
  };

  const restoreKey = ROLES.map((role) => `${records[role]?.name}\u0000${records[role]?.type}`).join("\u0000");
  useEffect(() => {
    for (const role of ROLES) {
      const record = store().metaFor(role);
      const slot = store().physicalSlotFor(role);
      if (!record) {
        generations.current[role]++;
        show(role, null, null);
        continue;
      }
      const current = shown.current[role];
      if (current && current.slot === slot && current.name === record.name && current.type === record.type) continue;
      const generation = ++generations.current[role];
      read_comparison_slot(slot, record.name, record.type).then(
        (file) => {
          if (generations.current[role] !== generation) return;
          show(role, file, { slot, ...record });
        },
        (error: unknown) => {
          if (generations.current[role] !== generation) return;
          console.error(`Failed to restore the ${role} comparison image`, error);
          show(role, null, null);
          store().setMeta(role, null);
          setRestoreFailed(true);
        },
      );
    }
  }, [restoreKey, swapped]);

  // Answers that arrive after the view closed are dropped.
  useEffect(() => {
    const pending = generations.current;
    return () => {
      pending.before++;
      pending.after++;
    };
  }, []);

  const choose = async (role: ComparisonRole, file: File) => {
    const slot = store().physicalSlotFor(role);
    try {
      await write_comparison_slot(slot, file);
    } catch (error) {
      // The role keeps what it had.
      console.error(`Failed to keep the ${role} comparison image`, error);
      return;
    }
    generations.current[role]++;
    const record = slot_record_of(file);
    show(role, file, { slot, ...record });
    store().setMeta(role, record);
    setRestoreFailed(false);
  };

  // The slot file stays on disk until a later choice overwrites it.
  const clear = (role: ComparisonRole) => {
    generations.current[role]++;
    show(role, null, null);
    store().setMeta(role, null);
  };

  const beforeUrl = useObjectUrl(files.before);
  const afterUrl = useObjectUrl(files.after);
  const empty = !records.before && !records.after;

  return (
    <div data-slot="comparison-view" className="flex h-full min-h-0 flex-1 flex-col gap-4 p-4">
      <header className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-1">
          <h1 className="font-heading text-lg font-medium">{t("comparisonView.title")}</h1>
          <p className="text-sm text-muted-foreground">{t("comparisonView.description")}</p>
        </div>
        <Button variant="outline" size="sm" disabled={empty} onClick={() => store().reset()}>
          <RotateCcwIcon />
          {t("comparisonView.clearBoth")}
        </Button>
      </header>
      <div className="flex items-center gap-3">
        <SlotChooser
          role="before"
          record={records.before}
          onChoose={(file) => void choose("before", file)}
          onClear={() => clear("before")}
        />
        <Button
          variant="outline"
          size="icon"
          className="size-10"
          title={t("comparisonView.swap")}
          aria-label={t("comparisonView.swap")}
          disabled={empty}
          onClick={() => store().swap()}
        >
          <ArrowLeftRightIcon />
        </Button>
        <SlotChooser
          role="after"
          record={records.after}
          onChoose={(file) => void choose("after", file)}
          onClear={() => clear("after")}
        />
      </div>
      {restoreFailed && (
        <p role="alert" className="text-sm text-destructive">
          {t("comparisonView.restoreFailed")}
        </p>
      )}
      <section data-slot="comparison-frame" className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl border bg-surface-1 p-3">
        {beforeUrl || afterUrl ? (
          <ImageCompare
            before={beforeUrl ? { url: beforeUrl, label: t("comparisonView.before") } : null}
            after={afterUrl ? { url: afterUrl, label: t("comparisonView.after") } : null}
            mode={mode}
            onModeChange={(next) => store().setMode(next)}
          />
        ) : (
          <div data-slot="comparison-empty" className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center">
            <ImagesIcon aria-hidden="true" className="size-10 text-muted-foreground" />
            <h2 className="font-heading text-base font-medium">{t("comparisonView.emptyTitle")}</h2>
            <p className="max-w-md text-sm text-muted-foreground">{t("comparisonView.emptyDescription")}</p>
          </div>
        )}
      </section>
    </div>
  );
}
