// Keeps the pricing catalogue fresh while an account is connected: every minute, when the
// window gains focus and when the page's visibility changes, and only while the page is
// visible. A refresh asked for while one runs joins it (fetchPricing does that).

import { useEffect } from "react";
import { useAccountStore } from "@/account";
import { fetchPricing } from "./pricing-catalog-store";

export const CATALOG_REFRESH_INTERVAL_MS = 60_000;

function refreshWhileVisible(): void {
  if (document.visibilityState !== "visible") return;
  fetchPricing().catch((error: unknown) => console.warn("Failed to refresh model catalog", error));
}

export function useModelCatalogRefresh(): void {
  const connected = useAccountStore((s) => s.status === "connected");
  useEffect(() => {
    if (!connected) return;
    // A listener of this mount's own, so that another mount's clean-up cannot remove it.
    const refresh = () => refreshWhileVisible();
    const timer = window.setInterval(refresh, CATALOG_REFRESH_INTERVAL_MS);
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, [connected]);
}
