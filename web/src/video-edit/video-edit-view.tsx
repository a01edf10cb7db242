// The video edit view: a clip chosen from disk is measured against the selected model's input
// limits, conformed locally when it does not fit, then changed by a written instruction or
// extended by a few seconds. Each result joins the chain shown above the player and becomes
// the file the next edit works on. The main area holds the player with the chain, the wipe
// against the source, the frame export and the result actions; the side panel holds the
// model, the mode, the conform panel, the instruction and its options, and at its foot the
// length line, the price and the apply button.

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { pick_video_file } from "@/generation";
import { useVideoStrings } from "@/i18n";
import { ViewPlaceholder } from "@/shell/view-placeholder";
import { ModelParameterSelects } from "@/image-generation";
import {
  VIDEO_EDIT_REFERENCE_SLOTS,
  type VideoEditReferenceSlot,
  cancel_conform,
  conform_plan_summary,
  current_file,
  selected_turn,
  useAssetAddress,
  useVideoEditStore,
} from "@/media";
import { PromptEnhancer, PromptMeter } from "@/prompt";
import { type ModelCapabilities, usePricingCatalogStore, usePricingModels } from "@/pricing";
import { VideoModelSelect, capabilities_with_video, video_capabilities, with_built_in_parameter_texts } from "@/video-generation";
import { ConformPanel } from "./video-edit-conform-panel";
import { AddedSecondsSelect, ApplySection, ExtendModeToggle, NextEditCard, ReferenceSlot } from "./video-edit-controls";
import { accept_conform_offer, useVideoEditPlanning } from "./video-edit-planning";
import { EditPlayer } from "./video-edit-player";
import {
  DEFAULT_EXTENSION_SECONDS,
  apply_blocked_text_key,
  apply_label_key,
  confirm_body_values,
  extension_length_line,
  extension_offered,
  needs_confirmation,
  per_second_price,
  useExtensionModeKept,
  useVideoEditApplyFacts,
  useVideoEditPromptBudget,
  useVideoInputParamsKept,
  video_edit_apply_enabled,
} from "./video-edit-price";
import { run_video_edit } from "./video-edit-run";

// Until its catalogue texts are in, the view area pulses as it does while a module loads.
export function VideoEditView() {
  const ready = useVideoStrings();
  return ready ? <EditWorkspace /> : <ViewPlaceholder />;
}

// What the foot of the panel shows, from the apply button's facts and the catalogue.
function useFootFacts(addedSeconds: number, capabilities: ModelCapabilities | null) {
  const models = usePricingCatalogStore((s) => s.models);
  const modelId = useVideoEditStore((s) => s.modelId);
  const facts = useVideoEditApplyFacts(addedSeconds);
  const budget = useVideoEditPromptBudget(capabilities);
  return {
    budget,
    price: facts.price,
    perSecond: facts.price === null && !facts.extending ? per_second_price(models, modelId) : null,
    enabled: video_edit_apply_enabled(facts),
    offered: extension_offered(models, modelId, addedSeconds),
    lengthLine: facts.extending ? extension_length_line(facts.billedSeconds, addedSeconds) : null,
    blockedTextKey: apply_blocked_text_key(facts),
  };
}

function EditWorkspace() {
  const { t, i18n } = useTranslation("video");
  const state = useVideoEditStore();
  const catalogue = usePricingModels();
  const balance = useAccountStore((s) => s.credits?.remaining ?? null);
  const [choosing, setChoosing] = useState(false);
  const [addedSeconds, setAddedSeconds] = useState(DEFAULT_EXTENSION_SECONDS);
  const [confirming, setConfirming] = useState(false);
  const generating = state.status === "generating";
  const selected = selected_turn(state);
  const file = current_file(state);
  const capabilities = useMemo(() => video_capabilities(catalogue, state.modelId), [catalogue, state.modelId]);
  const fileAddress = useAssetAddress(file);
  const facts = useFootFacts(addedSeconds, capabilities);
  useVideoEditPlanning();
  useExtensionModeKept(addedSeconds);
  useVideoInputParamsKept();

  // A question asked for one length is no answer for another.
  useEffect(() => setConfirming(false), [addedSeconds]);

  const choose = async () => {
    setChoosing(true);
    try {
      const picked = await pick_video_file(t("edit.fileKind"), t("common.allFiles"));
      if (picked) useVideoEditStore.getState().setSource(picked);
    } catch (error) {
      console.error("Failed to choose a video", error);
    } finally {
      setChoosing(false);
    }
  };

  const run = () => {
    setConfirming(false);
    void run_video_edit(addedSeconds);
  };

  const store = useVideoEditStore.getState();
  const hasReferences = VIDEO_EDIT_REFERENCE_SLOTS.some((slot) => state.references[slot].length > 0);
  const instructionKey = state.extensionMode ? "extend.instruction" : state.turns.length > 0 ? "edit.nextInstruction" : "edit.instruction";
  const nextSourceLabel = selected ? t("workflow.selectedResult") : (state.sourceName ?? t("workflow.noVideo"));
  const priceText =
    facts.price !== null
      ? t("cost.credits", { count: facts.price })
      : facts.perSecond !== null
        ? t("cost.creditsPerSecond", { count: facts.perSecond })
        : null;

  return (
    <div data-view="video-edit" className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="flex min-w-0 flex-1 flex-col overflow-y-auto p-4">
        <EditPlayer
          sourcePath={state.sourcePath}
          turns={state.turns}
          selectedTurnId={state.selectedTurnId}
          generating={generating}
          stage={state.generationStage}
          startedAt={state.generationStartedAt}
          downloadProgress={state.resultDownloadProgress}
          capabilities={capabilities}
          onSelectTurn={(id) => store.selectTurn(id)}
        />
      </main>

      <aside className="flex w-80 shrink-0 flex-col border-s">
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
          <header className="flex flex-col gap-1">
            <h2 className="text-lg font-semibold">{t("edit.title")}</h2>
            <p className="text-xs text-muted-foreground">{t("edit.description")}</p>
          </header>
          <VideoModelSelect requiresVideoInput value={state.modelId} running={generating} onValueChange={(id) => store.setModelId(id)} />
          {facts.offered && <ExtendModeToggle extensionMode={state.extensionMode} disabled={generating} onChange={(on) => store.setExtensionMode(on)} />}
          <ConformPanel
            file={file ? { name: selected ? null : state.sourceName, bytes: selected?.bytes ?? state.sourceBytes, selectedTurn: selected !== null } : null}
            probe={state.probe}
            problems={state.problems}
            conform={state.conform}
            extensionMode={state.extensionMode}
            choosing={choosing}
            locked={generating}
            summary={conform_plan_summary}
            onChoose={() => void choose()}
            onClear={() => {
              store.discardConformed();
              store.clearSource();
            }}
            onAccept={() => void accept_conform_offer()}
            onCancel={() => void cancel_conform()}
          />
          <NextEditCard address={fileAddress} label={nextSourceLabel} />
          <div data-slot="edit-instruction" className="flex flex-col gap-1.5">
            <label htmlFor="video-edit-prompt" className="text-sm font-medium">
              {t(instructionKey)}
            </label>
            <textarea
              id="video-edit-prompt"
              data-edit-prompt
              value={state.prompt}
              placeholder={t(state.extensionMode ? "extend.placeholder" : "edit.instructionPlaceholder")}
              onChange={(event) => store.setPrompt(event.target.value)}
              className="border-input bg-transparent min-h-24 w-full resize-y rounded-md border px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
            />
            <PromptMeter budget={facts.budget} />
            <PromptEnhancer prompt={state.prompt} modality="video" namespace="video" onApply={store.setPrompt} />
          </div>
          <ModelParameterSelects
            parameters={with_built_in_parameter_texts(capabilities?.parameters ?? [], i18n.language, t)}
            values={state.modelParams}
            hasVideoInput
            onChange={(id, value) => store.setModelParams({ ...state.modelParams, [id]: value })}
          />
          {(!state.extensionMode || hasReferences) && (
            <EditReferences capabilities={capabilities} disabled={generating} />
          )}
          {state.errorMessage && (
            <p role="alert" data-slot="edit-error" className="text-sm text-destructive">
              {state.errorMessage}
            </p>
          )}
        </div>
        <div data-slot="edit-footer" className="flex flex-col gap-3 border-t p-4">
          {state.extensionMode && <AddedSecondsSelect seconds={addedSeconds} disabled={generating} onChange={setAddedSeconds} />}
          <ApplySection
            lengthLine={facts.lengthLine}
            priceText={priceText}
            label={t(apply_label_key(state.extensionMode, generating, state.turns.length > 0))}
            enabled={facts.enabled}
            blockedText={facts.blockedTextKey === null ? null : t(facts.blockedTextKey)}
            confirming={confirming && facts.price !== null ? confirm_body_values(facts.price, balance) : null}
            onApply={() => (needs_confirmation(facts.price) ? setConfirming(true) : run())}
            onConfirm={run}
            onCancel={() => setConfirming(false)}
          />
        </div>
      </aside>
    </div>
  );
}

// The reference slots the model offers with a video input.
function EditReferences({ capabilities, disabled }: { capabilities: ModelCapabilities | null; disabled: boolean }) {
  const { t } = useTranslation("video");
  const references = useVideoEditStore((s) => s.references);
  const limits = capabilities ? capabilities_with_video(capabilities, true) : null;
  const maximum: Record<VideoEditReferenceSlot, number> = {
    subject: count(limits?.maxObjectReferences),
    character: count(limits?.maxCharacterReferences),
    style: count(limits?.maxStyleReferences),
  };
  const slots = VIDEO_EDIT_REFERENCE_SLOTS.filter((slot) => maximum[slot] > 0 || references[slot].length > 0);
  if (slots.length === 0) return null;
  const store = useVideoEditStore.getState();
  return (
    <section data-slot="edit-references" className="flex flex-col gap-2 rounded-md border p-3">
      <span className="text-sm font-medium">{t("references.label")}</span>
      {slots.map((slot) => (
        <ReferenceSlot
          key={slot}
          slot={slot}
          images={references[slot]}
          maximum={maximum[slot]}
          disabled={disabled}
          onAdd={(files) => void store.addReferences(slot, files)}
          onRemove={(id) => store.removeReference(slot, id)}
        />
      ))}
    </section>
  );
}

const count = (value: number | null | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
