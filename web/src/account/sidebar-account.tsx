// The account's pieces in the sidebar: the account entry with its status dot, the balance
// badge and the button that shows or hides it, the "Get credits" button (with the credits
// refresh on window focus), and the server connection indicator.

import { Eye, EyeOff } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { PRICING_PAGE } from "@/lib/product-pages";
import { openExternal } from "@/platform/shell";
import { AccountEntry } from "@/shell/account-entry";
import { type ConnectionStatus, useConnectionStatusStore } from "@/state/connection-status-store";
import { useSettingsStore } from "@/state/settings-store";
import { type AccountStatus, useAccountStore } from "./account-store";

export type BadgeLabel = "hidden" | "unavailable" | "lastKnown" | "remaining";

export interface BadgeInput {
  show: boolean;
  remaining: number | null | undefined;
  creditsStale: boolean;
  accountStatus: AccountStatus;
  connectionStatus: ConnectionStatus;
}

// What the badge shows and how it names it: "••••" while hidden, "—" with no balance known,
// else the whole credits in the interface language; "last known" when the balance may no
// longer be current.
export function sidebar_badge(input: BadgeInput, locale: string): { text: string; label: BadgeLabel } {
  const known =
    typeof input.remaining === "number" && Number.isFinite(input.remaining) ? Math.max(0, input.remaining) : null;
  if (!input.show) return { text: "••••", label: "hidden" };
  if (known === null) return { text: "—", label: "unavailable" };
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(Math.floor(known));
  const lastKnown = input.creditsStale || input.accountStatus !== "connected" || input.connectionStatus !== "connected";
  return { text, label: lastKnown ? "lastKnown" : "remaining" };
}

export function SidebarCreditsBadge() {
  const { t, i18n } = useTranslation();
  const show = useSettingsStore((s) => s.showSidebarBalance);
  const remaining = useAccountStore((s) => s.credits?.remaining);
  const creditsStale = useAccountStore((s) => s.creditsStale);
  const accountStatus = useAccountStore((s) => s.status);
  const connectionStatus = useConnectionStatusStore((s) => s.status);
  const { text, label } = sidebar_badge({ show, remaining, creditsStale, accountStatus, connectionStatus }, i18n.language);
  const name = `${t(`sidebarCredits.${label}`)}: ${text}`;
  return (
    <span
      role="img"
      aria-label={name}
      title={name}
      data-sidebar-balance={label}
      className="shrink-0 rounded-full bg-sidebar-accent px-1.5 text-xs tabular-nums text-muted-foreground group-data-[collapsible=icon]:hidden"
    >
      {text}
    </span>
  );
}

export function SidebarBalanceToggle() {
  const { t } = useTranslation();
  const show = useSettingsStore((s) => s.showSidebarBalance);
  const setShow = useSettingsStore((s) => s.setShowSidebarBalance);
  const title = t(show ? "sidebarCredits.hide" : "sidebarCredits.show");
  return (
    <Button
      variant="ghost"
      size="icon-xs"
      title={title}
      aria-label={title}
      aria-pressed={show}
      onClick={() => setShow(!show)}
      className="group-data-[collapsible=icon]:hidden"
    >
      {show ? <EyeOff /> : <Eye />}
    </Button>
  );
}

// The `accountEntry` place of the sidebar.
export function SidebarAccountEntry() {
  const status = useAccountStore((s) => s.status);
  return <AccountEntry status={status} balance={<SidebarCreditsBadge />} balanceToggle={<SidebarBalanceToggle />} />;
}

// The balance is asked for again whenever the window gains focus while the page is visible and
// the server is reachable.
function useCreditsRefreshOnFocus(): void {
  useEffect(() => {
    const onFocus = () => {
      if (document.visibilityState !== "visible") return;
      if (useConnectionStatusStore.getState().status !== "connected") return;
      void useAccountStore.getState().refreshCredits();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
}

// The `getCredits` place of the sidebar's account actions; it stays mounted while the sidebar
// is collapsed, so the refresh on focus goes on.
export function SidebarAccountActions() {
  const { t } = useTranslation();
  const [openFailed, setOpenFailed] = useState(false);
  useCreditsRefreshOnFocus();
  // The alert stands until the next click anywhere, a move to another view included.
  useEffect(() => {
    if (!openFailed) return;
    const dismiss = () => setOpenFailed(false);
    window.addEventListener("click", dismiss, { capture: true });
    return () => window.removeEventListener("click", dismiss, { capture: true });
  }, [openFailed]);
  const buy = () => {
    setOpenFailed(false);
    openExternal(PRICING_PAGE).catch(() => setOpenFailed(true));
  };
  return (
    <div className="flex flex-col gap-1">
      <Button variant="outline" size="sm" className="w-full" onClick={buy}>
        {t("sidebarCredits.buy")}
      </Button>
      {openFailed && (
        <p role="alert" className="text-xs text-destructive">
          {t("sidebarCredits.openFailed")}
        </p>
      )}
    </div>
  );
}

const CONNECTION_DOT: Record<ConnectionStatus, string> = {
  connecting: "bg-amber-500",
  connected: "bg-brand",
  disconnected: "bg-destructive",
  error: "bg-destructive",
};

export function ConnectionIndicator({ className }: { className?: string }) {
  const { t } = useTranslation();
  const status = useConnectionStatusStore((s) => s.status);
  return (
    <div data-connection-status={status} className={cn("flex items-center gap-2 text-xs text-muted-foreground", className)}>
      <span aria-hidden="true" className={cn("size-2 shrink-0 rounded-full", CONNECTION_DOT[status])} />
      <span>{t(`connectionStatus.${status}`)}</span>
    </div>
  );
}
