// The top of the edit view's side panel: the file being worked on with what measuring it
// found, and the offer to re-encode it when it does not fit the model. Without a file, the
// invitation to choose one.

import { FolderOpenIcon, LoaderCircle, XIcon } from "lucide-react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { type ConformState, type VideoEditProblem, type VideoProbe } from "@/media";
import type { ConformPlan } from "@/platform/commands";
import { conform_percent } from "./video-edit-planning";

export const megabytes = (bytes: number) => `${(bytes / 1_048_576).toFixed(1)} MB`;

// "12.4 MB", and once measured " · 12.0s · 1920×1080".
export function file_card_facts(bytes: number, probe: VideoProbe | null): string {
  const size = megabytes(bytes);
  if (!probe) return size;
  return `${size} · ${probe.durationSeconds.toFixed(1)}s · ${probe.width}×${probe.height}`;
}

export function problem_text(t: TFunction<"video">, problem: VideoEditProblem): string {
  switch (problem.kind) {
    case "tooShort":
      return t("edit.problems.tooShort", { seconds: problem.seconds.toFixed(1), minimum: problem.minimum });
    case "tooLarge":
      return t("edit.problems.tooLarge", { size: megabytes(problem.bytes), limit: megabytes(problem.limit) });
    case "unreadable":
      return t("edit.problems.unreadable");
  }
}

export interface ConformPanelProps {
  // The current file: the chosen one, or a selected result of the chain.
  file: { name: string | null; bytes: number; selectedTurn: boolean } | null;
  probe: VideoProbe | null;
  problems: readonly VideoEditProblem[];
  conform: ConformState;
  extensionMode: boolean;
  // The file dialog is open.
  choosing: boolean;
  // An edit is running: the file cannot change under it.
  locked: boolean;
  summary: (plan: ConformPlan) => string;
  onChoose: () => void;
  onClear: () => void;
  onAccept: () => void;
  onCancel: () => void;
}

export function ConformPanel(props: ConformPanelProps) {
  const { t } = useTranslation("video");
  const { file, conform } = props;

  if (!file) {
    return (
      <section data-slot="edit-conform-panel" data-conform="empty" className="flex flex-col items-start gap-2 rounded-md border border-dashed p-3 text-sm">
        <span className="font-medium">{t("edit.chooseTitle")}</span>
        {!props.extensionMode && <span className="text-xs text-muted-foreground">{t("edit.dropHint")}</span>}
        <Button size="sm" variant="outline" data-action="edit-choose" disabled={props.choosing || props.locked} onClick={props.onChoose}>
          <FolderOpenIcon />
          {t("edit.choose")}
        </Button>
      </section>
    );
  }

  return (
    <section data-slot="edit-conform-panel" data-conform={conform.kind} className="flex flex-col gap-2 text-sm">
      <div data-slot="edit-file-card" className="flex items-start gap-2 rounded-md border p-3">
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="truncate font-medium" title={file.name ?? undefined}>
            {file.selectedTurn ? t("workflow.selectedResult") : file.name}
          </span>
          <span data-fact="file" dir="ltr" className="text-start text-xs text-muted-foreground">
            {file_card_facts(file.bytes, props.probe)}
          </span>
        </div>
        <Button variant="ghost" size="icon-xs" aria-label={t("upscale.remove")} data-action="edit-clear" disabled={props.locked} onClick={props.onClear}>
          <XIcon />
        </Button>
      </div>
      <Button size="sm" variant="outline" data-action="edit-choose-another" disabled={props.choosing || props.locked} onClick={props.onChoose}>
        <FolderOpenIcon />
        {t("workflow.chooseVideo")}
      </Button>
      {props.problems.map((problem) => (
        <p key={problem.kind} role="alert" data-problem={problem.kind} className="text-destructive">
          {problem_text(t, problem)}
        </p>
      ))}
      <ConformStateBlock state={conform} summary={props.summary} onAccept={props.onAccept} onCancel={props.onCancel} onChoose={props.onChoose} choosing={props.choosing || props.locked} />
    </section>
  );
}

function ConformStateBlock({
  state,
  summary,
  onAccept,
  onCancel,
  onChoose,
  choosing,
}: {
  state: ConformState;
  summary: (plan: ConformPlan) => string;
  onAccept: () => void;
  onCancel: () => void;
  onChoose: () => void;
  choosing: boolean;
}) {
  const { t } = useTranslation("video");
  const plan = (value: ConformPlan) => (
    <span data-slot="edit-conform-summary" dir="ltr" className="text-start font-medium">
      {summary(value)}
    </span>
  );
  switch (state.kind) {
    case "none":
      return null;
    case "planning":
      return (
        <p data-slot="edit-checking" className="flex items-center gap-2 text-muted-foreground">
          <LoaderCircle aria-hidden className="size-4 animate-spin" />
          {t("edit.checking")}
        </p>
      );
    case "offered":
      return (
        <div data-slot="edit-conform-offer" className="flex flex-col gap-1.5 rounded-md border p-3">
          <span>{t("edit.conform.required")}</span>
          {plan(state.plan)}
          <span className="text-xs text-muted-foreground">{t("edit.conform.caveats")}</span>
          <Button size="sm" data-action="edit-conform-accept" onClick={onAccept}>
            {t("edit.conform.accept")}
          </Button>
        </div>
      );
    case "running": {
      const percent = Math.round(Math.min(1, Math.max(0, state.fraction)) * 100);
      return (
        <div data-slot="edit-conform-running" className="flex flex-col gap-1.5 rounded-md border p-3">
          <div className="flex items-center justify-between gap-2">
            <span>{t("edit.conform.running")}</span>
            <span data-slot="edit-conform-percent" dir="ltr">{conform_percent(state.fraction)}</span>
          </div>
          <Progress value={percent} aria-label={t("edit.conform.running")} />
          <Button size="sm" variant="outline" data-action="edit-conform-cancel" onClick={onCancel}>
            {t("cost.cancel")}
          </Button>
        </div>
      );
    }
    case "done":
      return <div data-slot="edit-conform-done" className="flex flex-col">{plan(state.plan)}</div>;
    case "failed":
      return (
        <div data-slot="edit-conform-failed" className="flex flex-col items-start gap-1.5">
          <p role="alert" className="text-destructive">
            {state.reason}
          </p>
          <Button size="sm" variant="outline" data-action="edit-choose" disabled={choosing} onClick={onChoose}>
            {t("edit.choose")}
          </Button>
        </div>
      );
  }
}
