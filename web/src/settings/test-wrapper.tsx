// The providers the settings page finds in the program's layout, with the English texts.

import type { ReactNode } from "react";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish } from "@/test/english";

export function SettingsWrapper({ children }: { children: ReactNode }) {
  return (
    <WithEnglish>
      <TooltipProvider>{children}</TooltipProvider>
    </WithEnglish>
  );
}
