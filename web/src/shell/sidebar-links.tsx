import { GraduationCap, Library, type LucideIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { useTranslation } from "react-i18next";
import { INSTAGRAM_PAGE, PROMPT_BANK_PAGE, TUTORIALS_PAGE } from "@/lib/product-pages";
import { openExternal } from "@/platform/shell";

// The camera glyph of the photo-sharing service (lucide has none of its own).
function InstagramGlyph(props: ComponentProps<"svg">) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...props}
    >
      <rect x="2" y="2" width="20" height="20" rx="5" />
      <circle cx="12" cy="12" r="4" />
      <line x1="17.5" y1="6.5" x2="17.51" y2="6.5" />
    </svg>
  );
}

export interface SidebarLink {
  id: string;
  url: string;
  labelKey: string;
  icon: LucideIcon | typeof InstagramGlyph;
}

export const SIDEBAR_LINKS: readonly SidebarLink[] = [
  { id: "tutorials", url: TUTORIALS_PAGE, labelKey: "tutorials", icon: GraduationCap },
  { id: "promptBank", url: PROMPT_BANK_PAGE, labelKey: "promptBank", icon: Library },
  { id: "instagram", url: INSTAGRAM_PAGE, labelKey: "instagram", icon: InstagramGlyph },
];

export function SidebarLinks() {
  const { t } = useTranslation();
  if (SIDEBAR_LINKS.length === 0) return null;
  return (
    <nav aria-label={t("appSidebar.links.groupLabel")} className="flex flex-wrap gap-x-3 gap-y-1.5">
      {SIDEBAR_LINKS.map(({ id, url, labelKey, icon: Icon }) => (
        <button
          key={id}
          type="button"
          // The outcome is not shown: a link that does not open leaves the sidebar as it is.
          onClick={() => void openExternal(url).catch(() => undefined)}
          className="inline-flex items-center gap-1 rounded-sm text-[11px] text-muted-foreground transition-colors outline-none hover:text-brand focus-visible:ring-[3px] focus-visible:ring-ring/50"
        >
          <Icon className="size-3.5" />
          {t(`appSidebar.links.${labelKey}`)}
        </button>
      ))}
    </nav>
  );
}
