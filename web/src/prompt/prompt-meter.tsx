// "<used> / <limit>" under a prompt field once the prompt has used half of what it may.

import { cn } from "@/lib/utils";
import type { PromptBudget } from "./budget";

export function PromptMeter({ budget }: { budget: PromptBudget }) {
  if (!budget.visible) return null;
  return (
    <span
      data-slot="prompt-meter"
      data-unit={budget.unit}
      data-over={budget.over ? "" : undefined}
      dir="ltr"
      className={cn("self-end text-xs tabular-nums", budget.over ? "text-destructive" : "text-muted-foreground")}
    >
      {budget.used} / {budget.limit}
    </span>
  );
}
