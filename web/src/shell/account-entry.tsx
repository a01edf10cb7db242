// The account entry of the sidebar: the account icon with a dot for the connection state,
// the account text and, at the end, the balance and its visibility toggle.

import { CircleUserRound } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { SidebarMenuButton, SidebarMenuItem } from "@/components/ui/sidebar";
import { cn } from "@/lib/utils";
import { useNavigationStore } from "@/state/navigation-store";

export type AccountStatus = "connecting" | "connected" | "disconnected" | "error" | "reauth_required";

// States that need the user's attention pulse.
const STATUS_DOT: Record<AccountStatus, string> = {
  connecting: "bg-amber-500",
  connected: "bg-brand",
  disconnected: "bg-destructive animate-pulse",
  error: "bg-destructive animate-pulse",
  reauth_required: "bg-destructive animate-pulse",
};

export function AccountEntry({
  status,
  balance,
  balanceToggle,
}: {
  status: AccountStatus;
  balance?: ReactNode;
  balanceToggle?: ReactNode;
}) {
  const { t } = useTranslation();
  const active = useNavigationStore((s) => s.activeView === "account");
  const setActiveView = useNavigationStore((s) => s.setActiveView);
  const label = t("appSidebar.account");
  return (
    <SidebarMenuItem className="flex items-center gap-1">
      <SidebarMenuButton tooltip={label} isActive={active} onClick={() => setActiveView("account")} className="min-w-0 flex-1">
        <span className="relative shrink-0">
          <CircleUserRound className="size-4" />
          <span
            data-account-status={status}
            className={cn("absolute top-0 end-0 size-2 rounded-full ring-2 ring-sidebar", STATUS_DOT[status])}
          />
        </span>
        <span className="min-w-0 flex-1 truncate">{label}</span>
        {balance}
      </SidebarMenuButton>
      {balanceToggle}
    </SidebarMenuItem>
  );
}
