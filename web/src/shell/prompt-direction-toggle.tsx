import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { type TextDirection, useSettingsStore } from "@/state/settings-store";

// The writing direction of prompt fields; they use it as their `dir`.
export function usePromptDirection(): TextDirection {
  return useSettingsStore((s) => s.promptDirection);
}

// Shows the direction a click switches to.
export function PromptDirectionToggle({ className }: { className?: string }) {
  const { t } = useTranslation();
  const direction = usePromptDirection();
  const setPromptDirection = useSettingsStore((s) => s.setPromptDirection);
  const other: TextDirection = direction === "rtl" ? "ltr" : "rtl";
  const label = t("promptDirection.toggle");
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon"
      title={label}
      aria-label={label}
      className={cn("text-[10px] font-semibold", className)}
      onClick={() => setPromptDirection(other)}
    >
      {other.toUpperCase()}
    </Button>
  );
}
