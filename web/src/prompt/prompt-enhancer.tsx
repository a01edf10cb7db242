// "Enhance" beside a prompt field: the server translates and expands the prompt (1 credit).
// The text from before the first enhancement is kept, so "Use my original" brings it back
// however often the prompt was enhanced since.

import { LoaderCircle, Sparkles, Undo2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStore } from "@/account";
import { Button } from "@/components/ui/button";
import { IconHint } from "@/components/ui/tooltip";
import { translateBackendError } from "@/i18n";
import { type PromptCallOptions, type PromptModality, enhance_prompt } from "./prompt-api";
import type { VoiceEnvironment } from "./voice-session";
import { VoicePromptButton } from "./voice-prompt";

export interface PromptEnhancerProps {
  prompt: string;
  modality: PromptModality;
  onApply: (text: string) => void;
  // Where the enhancer's texts are: the video views carry their own.
  namespace?: "common" | "video";
  callOptions?: PromptCallOptions;
  voiceEnvironment?: VoiceEnvironment;
}

type Phase = "idle" | "running" | "enhanced";

export function PromptEnhancer({ prompt, modality, onApply, namespace = "common", callOptions, voiceEnvironment }: PromptEnhancerProps) {
  const { t: tCommon } = useTranslation();
  const { t: tVideo } = useTranslation("video");
  const t = namespace === "video" ? tVideo : tCommon;
  const [phase, setPhase] = useState<Phase>("idle");
  const [original, setOriginal] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const live = useRef(0);

  const enhance = async () => {
    const run = ++live.current;
    setPhase("running");
    setError(null);
    try {
      const result = await enhance_prompt(prompt, modality, callOptions);
      if (run !== live.current) return;
      if (original === null) setOriginal(result.original);
      onApply(result.enhanced);
      setPhase("enhanced");
      const account = useAccountStore.getState();
      void account.refreshCredits().catch(() => undefined);
      void account.refreshUsage().catch(() => undefined);
    } catch (failure) {
      if (run !== live.current) return;
      setError(failure ?? new Error("enhance failed"));
      setPhase(original === null ? "idle" : "enhanced");
    }
  };

  const restore = () => {
    if (original === null) return;
    live.current += 1;
    onApply(original);
    setOriginal(null);
    setPhase("idle");
    setError(null);
  };

  const label = phase === "running" ? t("prompt.enhancing") : phase === "enhanced" ? t("prompt.enhanced") : t("prompt.enhance");

  return (
    <div data-slot="prompt-enhancer" className="flex flex-col gap-1.5">
      <div className="flex flex-wrap items-center gap-2">
        <IconHint label={t("prompt.enhanceHint")}>
          <Button
            variant="outline"
            size="sm"
            data-enhance-button
            disabled={phase === "running" || prompt.trim() === ""}
            onClick={() => void enhance()}
          >
            {phase === "running" ? <LoaderCircle className="animate-spin" /> : <Sparkles />}
            {label}
          </Button>
        </IconHint>
        {original !== null && phase !== "running" && (
          <Button variant="ghost" size="sm" onClick={restore}>
            <Undo2 />
            {t("prompt.revert")}
          </Button>
        )}
        <VoicePromptButton prompt={prompt} modality={modality} onApply={onApply} environment={voiceEnvironment} />
      </div>
      {error !== null ? (
        <p role="alert" className="text-xs text-destructive">
          {translateBackendError(error, tCommon, t("prompt.enhanceFailed"))}
        </p>
      ) : (
        original === null && <p className="text-xs text-muted-foreground">{t("prompt.enhanceHint")}</p>
      )}
    </div>
  );
}
