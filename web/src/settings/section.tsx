// The two shapes of a settings section: a row (label and description at the start, the
// control at the end) and a block with a heading above its content. Every section but the
// first has a top border and 32 px above it.

import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

export interface RowSectionProps {
  slot: string;
  label: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  control: ReactNode;
  // Shown under the row (errors, an information box).
  children?: ReactNode;
}

export function RowSection({ slot, label, description, icon, control, children }: RowSectionProps) {
  return (
    <section data-slot={slot} className="border-t pt-8">
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-start gap-3">
          {icon}
          <div className="min-w-0 space-y-1">
            <h2 className="text-sm font-normal">{label}</h2>
            {description && <p className="text-xs text-muted-foreground">{description}</p>}
          </div>
        </div>
        <div className="shrink-0">{control}</div>
      </div>
      {children}
    </section>
  );
}

export function BlockSection({
  slot,
  label,
  description,
  className,
  children,
}: {
  slot: string;
  label: ReactNode;
  description?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section data-slot={slot} className={cn("space-y-3 border-t pt-8", className)}>
      <div className="space-y-1">
        <h2 className="text-sm font-normal">{label}</h2>
        {description && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      {children}
    </section>
  );
}

// A failure's text, in red, announced.
export function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="mt-2 text-xs text-destructive">
      {text}
    </p>
  );
}
