// The webview gate: when the installed webview is too old to lay the interface out, a
// full-window notice replaces everything. It is drawn with inline styles only, so it does
// not depend on the stylesheet.

import { type CSSProperties, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { type WebviewStatus, webview_status } from "@/platform/commands";
import { openExternal } from "@/platform/shell";

// The WebKitGTK release series the bridge needs, as the native side numbers it
// (major × 100 + minor); shown when the status carries no minimum.
export const DEFAULT_WEBVIEW_MINIMUM = 240;

// A series number as the release it names, comparable with the installed version text:
// 240 → "2.40", 204 → "2.4".
export function webview_series_text(series: number): string {
  return `${Math.floor(series / 100)}.${series % 100}`;
}

export const FALLBACK_WEBVIEW_STATUS: WebviewStatus = { version: "", major: 0, supported: true, minimum: 0 };

export const WEBVIEW_DOWNLOAD_URL = "https://webkitgtk.org/";

// A failed call counts as supported: the gate never locks the user out by mistake.
export async function fetchWebviewStatus(): Promise<WebviewStatus> {
  try {
    return await webview_status();
  } catch {
    return FALLBACK_WEBVIEW_STATUS;
  }
}

// Null until the one call made at mount has answered.
export function useWebviewStatus(): WebviewStatus | null {
  const [status, setStatus] = useState<WebviewStatus | null>(null);
  useEffect(() => {
    let mounted = true;
    void fetchWebviewStatus().then((answer) => {
      if (mounted) setStatus(answer);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return status;
}

const grey = "#8a908d";
const mono = "Consolas, monospace";
const paragraph: CSSProperties = { fontSize: 13, lineHeight: 1.7, margin: 0 };

export function WebviewTooOldScreen({ status }: { status: WebviewStatus }) {
  const { t } = useTranslation();
  return (
    <div
      role="alert"
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 2147483647,
        background: "#0b0f0e",
        color: "#e8ebe9",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        padding: 24,
        fontFamily: "Segoe UI, Tahoma, sans-serif",
        overflow: "auto",
      }}
    >
      <div style={{ width: "100%", maxWidth: 560, textAlign: "center" }}>
        <div aria-hidden="true" style={{ fontSize: 40, lineHeight: 1, marginBottom: 16 }}>
          ⚠
        </div>
        <h1 style={{ fontSize: 20, fontWeight: 600, margin: "0 0 12px" }}>{t("webviewTooOld.title")}</h1>
        <p style={{ fontSize: 14, lineHeight: 1.7, color: "#b3b9b6", margin: "0 0 16px" }}>{t("webviewTooOld.body")}</p>
        <div
          style={{
            display: "inline-block",
            border: "1px solid #242b28",
            borderRadius: 8,
            padding: "10px 16px",
            marginBottom: 20,
            fontSize: 13,
            background: "#121816",
            textAlign: "start",
          }}
        >
          <div>
            <span style={{ color: grey }}>{t("webviewTooOld.installedLabel")} </span>
            <bdi style={{ color: "#f87171", fontFamily: mono }}>{status.version || "?"}</bdi>
          </div>
          <div>
            <span style={{ color: grey }}>{t("webviewTooOld.requiredLabel")} </span>
            <bdi style={{ color: "#34d399", fontFamily: mono }}>{`${webview_series_text(status.minimum || DEFAULT_WEBVIEW_MINIMUM)}+`}</bdi>
          </div>
        </div>
        <p style={{ ...paragraph, color: "#b3b9b6", fontWeight: 600, marginBottom: 8 }}>{t("webviewTooOld.howToFix")}</p>
        <p style={{ ...paragraph, color: grey, marginBottom: 20 }}>{t("webviewTooOld.howToFixBody")}</p>
        {/* The window refuses to navigate away from the app, so the address opens in the
            system browser; it stays a link, for what a link offers beside the click. */}
        <a
          href={WEBVIEW_DOWNLOAD_URL}
          onClick={(event) => {
            event.preventDefault();
            openExternal(WEBVIEW_DOWNLOAD_URL).catch(() => undefined);
          }}
          style={{
            display: "inline-block",
            background: "#10b981",
            color: "#0b0f0e",
            fontSize: 14,
            fontWeight: 600,
            padding: "10px 20px",
            borderRadius: 8,
            textDecoration: "none",
          }}
        >
          {t("webviewTooOld.download")}
        </a>
      </div>
    </div>
  );
}
