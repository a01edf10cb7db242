// The edit view's main area: the selected result of the chain (else the chosen file) in the
// player, the chain strip to step between the original and each edit, the wipe against the
// source, the frame export and the result actions under a result, and the job's progress.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { GenerationProgressOverlay } from "@/generation";
import type { DownloadProgress, Stage } from "@/generation";
import { FrameExport, VideoCompare, VideoViewport, useAssetAddress } from "@/media";
import type { ModelCapabilities } from "@/pricing";
import { useNavigationStore } from "@/state/navigation-store";
import { VideoResultActions } from "@/video-generation";

export interface ChainTurn {
  id: string;
  prompt: string;
  path: string | null;
  resultUrl: string;
}

// A chain entry's label: its instruction, else "Edit <n>".
export const turn_label = (t: (key: string, options?: Record<string, unknown>) => string, turn: ChainTurn, index: number) =>
  turn.prompt.trim() !== "" ? turn.prompt : t("edit.chain.turn", { n: index + 1 });

export function ChainStrip({
  turns,
  selectedTurnId,
  disabled,
  onSelect,
}: {
  turns: readonly ChainTurn[];
  selectedTurnId: string | null;
  disabled: boolean;
  onSelect: (id: string | null) => void;
}) {
  const { t } = useTranslation("video");
  if (turns.length === 0) return null;
  return (
    <nav data-slot="edit-chain" className="flex flex-wrap items-center gap-1.5">
      <Button
        size="sm"
        variant={selectedTurnId === null ? "default" : "outline"}
        aria-pressed={selectedTurnId === null}
        data-chain-entry="original"
        disabled={disabled}
        onClick={() => onSelect(null)}
      >
        {t("edit.chain.original")}
      </Button>
      {turns.map((turn, index) => (
        <Button
          key={turn.id}
          size="sm"
          variant={selectedTurnId === turn.id ? "default" : "outline"}
          aria-pressed={selectedTurnId === turn.id}
          data-chain-entry={index + 1}
          className="max-w-48"
          // A turn without a saved file cannot be worked on further.
          disabled={disabled || turn.path === null}
          title={turn.prompt}
          onClick={() => onSelect(turn.id)}
        >
          <span className="truncate">{turn_label(t, turn, index)}</span>
        </Button>
      ))}
    </nav>
  );
}

export interface EditPlayerProps {
  sourcePath: string | null;
  turns: readonly ChainTurn[];
  selectedTurnId: string | null;
  generating: boolean;
  stage: Stage | null;
  startedAt: number | null;
  downloadProgress: DownloadProgress | null;
  capabilities: ModelCapabilities | null;
  onSelectTurn: (id: string | null) => void;
}

export function EditPlayer(props: EditPlayerProps) {
  const { t } = useTranslation("video");
  const { sourcePath, turns, selectedTurnId } = props;
  const player = useRef<HTMLVideoElement | null>(null);
  const [comparing, setComparing] = useState(false);
  const selected = turns.find((turn) => turn.id === selectedTurnId) ?? null;
  const sourceAddress = useAssetAddress(sourcePath);
  // A saved result plays from its file through the asset server, which seeks and keeps
  // playing where an object URL stalls in this webview; the object URL serves until then.
  const savedAddress = useAssetAddress(selected?.path ?? null);
  const resultAddress = selected ? (savedAddress ?? selected.resultUrl) : null;
  const shown = resultAddress ?? sourceAddress;
  const currentFile = selected?.path ?? sourcePath;

  useEffect(() => {
    if (selected) useNavigationStore.getState().setVideoResultUnseen(false);
  }, [selected]);
  useEffect(() => {
    if (!selected) setComparing(false);
  }, [selected]);

  let main;
  if (comparing && resultAddress && sourceAddress) {
    main = (
      <VideoCompare
        className="min-h-0 flex-1"
        before={{ url: sourceAddress, label: t("edit.source") }}
        after={{ url: resultAddress, label: t("edit.result") }}
      />
    );
  } else if (shown) {
    main = <VideoViewport key={shown} className="min-h-0 flex-1" src={shown} videoRef={(element) => (player.current = element)} />;
  } else {
    main = (
      <div data-slot="edit-empty-player" className="flex flex-1 items-center justify-center text-sm text-muted-foreground">
        {t("edit.emptyPlayer")}
      </div>
    );
  }

  return (
    <div className="relative flex min-h-64 min-w-0 flex-1 flex-col gap-3">
      <ChainStrip turns={turns} selectedTurnId={selectedTurnId} disabled={props.generating} onSelect={props.onSelectTurn} />
      {main}
      {shown && !comparing && (
        <div data-slot="edit-player-actions" className="flex flex-wrap items-start justify-between gap-2">
          <div className="flex flex-wrap items-start gap-2">
            {resultAddress && (
              <Button
                variant="outline"
                size="sm"
                data-action="edit-compare"
                aria-pressed={comparing}
                disabled={!sourceAddress}
                onClick={() => setComparing(true)}
              >
                {t("edit.compareWithSource")}
              </Button>
            )}
            {resultAddress && <VideoResultActions player={player} resultUrl={resultAddress} capabilities={props.capabilities} />}
          </div>
          <FrameExport videoRef={player} resultUrl={shown} {...(currentFile ? { sourcePath: currentFile } : {})} />
        </div>
      )}
      {comparing && (
        <div className="flex">
          <Button variant="outline" size="sm" data-action="edit-compare" aria-pressed onClick={() => setComparing(false)}>
            {t("edit.compareWithSource")}
          </Button>
        </div>
      )}
      <GenerationProgressOverlay
        active={props.generating}
        stage={props.stage}
        startedAt={props.startedAt}
        downloadProgress={props.downloadProgress}
        title={t("edit.working")}
      />
    </div>
  );
}
