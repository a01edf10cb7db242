// The main window's frame: the sidebar beside the view area, and the overlays above both
// (later overlays are drawn above earlier ones where they overlap).

import { MotionConfig } from "framer-motion";
import { type ReactNode, Suspense } from "react";
import { SidebarInset, SidebarProvider } from "@/components/ui/sidebar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ViewPlaceholder } from "@/shell/view-placeholder";

export interface AppLayoutProps {
  sidebar?: ReactNode;
  view?: ReactNode;
  overlays?: readonly ReactNode[];
}

export function AppLayout({ sidebar, view, overlays = [] }: AppLayoutProps) {
  return (
    <div data-slot="app-layout" className="h-screen overflow-hidden">
      <MotionConfig reducedMotion="user">
        <TooltipProvider delayDuration={200}>
          <SidebarProvider>
            {sidebar}
            <SidebarInset>
              <Suspense fallback={<ViewPlaceholder />}>{view}</Suspense>
            </SidebarInset>
          </SidebarProvider>
          {overlays}
        </TooltipProvider>
      </MotionConfig>
    </div>
  );
}
