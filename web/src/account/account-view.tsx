// The view "account": connects the account (with a pairing code or a pasted key), shows the
// balance, the connected key and the usage history, and disconnects.

import {
  CircleCheck,
  ClipboardPaste,
  Eye,
  EyeOff,
  KeyRound,
  Loader2,
  RefreshCw,
  TriangleAlert,
} from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { translateBackendError } from "@/i18n";
import { KEY_PAGE, PRICING_PAGE } from "@/lib/product-pages";
import { readClipboardText } from "@/platform/clipboard";
import { openExternal } from "@/platform/shell";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { balance_warning, format_credits, mask_api_key } from "./account-figures";
import { useAccountStore } from "./account-store";
import { usePendingActivationStore } from "./activation";
import { looks_like_api_key } from "./api-client";
import { CreditsCard } from "./credits-card";
import { PairingCodeForm } from "./pairing-code-form";
import { ConnectionIndicator } from "./sidebar-account";
import { UsagePanel } from "./usage-panel";

export const MALFORMED_LINK_MESSAGE_MS = 6000;
export const USAGE_REFRESH_MS = 30_000;

type ConnectMode = "choice" | "pairing" | "paste";

// The clipboard's text; only text may be read from the clipboard.
export function read_clipboard_text(): Promise<string> {
  return readClipboardText();
}

const openPage = (page: string) => () => {
  openExternal(page).catch(() => undefined);
};

function MalformedLinkMessage() {
  const { t } = useTranslation();
  const malformed = usePendingActivationStore((s) => s.malformedLink);
  const setMalformed = usePendingActivationStore((s) => s.setMalformedLink);
  useEffect(() => {
    if (!malformed) return;
    const timer = window.setTimeout(() => setMalformed(false), MALFORMED_LINK_MESSAGE_MS);
    return () => window.clearTimeout(timer);
  }, [malformed, setMalformed]);
  if (!malformed) return null;
  return (
    <p role="alert" className="rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive">
      {t("accountView.activationLinkMalformed")}
    </p>
  );
}

function ReauthBlock() {
  const { t } = useTranslation();
  const paused = usePausedJobsStore((s) => s.pausedJobCount);
  return (
    <section data-account-block="reauth" className="flex flex-col gap-4 rounded-xl border border-destructive/30 p-4">
      <div className="flex flex-col gap-1">
        <h2 className="font-medium">{t("accountView.reauth.title")}</h2>
        <p className="text-sm text-muted-foreground">{t("accountView.reauth.description")}</p>
      </div>
      <PairingCodeForm />
      {paused > 0 && <p className="text-sm text-muted-foreground">{t("accountView.reauth.jobsPreserved")}</p>}
    </section>
  );
}

function PasteKeyForm({ clipboardKey, onForgetClipboardKey }: { clipboardKey: string | null; onForgetClipboardKey: () => void }) {
  const { t } = useTranslation();
  const status = useAccountStore((s) => s.status);
  const connect = useAccountStore((s) => s.connect);
  const [text, setText] = useState("");
  const connecting = status === "connecting";
  const trimmed = text.trim();

  const connectWith = async (key: string) => {
    await connect(key);
    if (useAccountStore.getState().status === "connected") setText("");
  };
  const pasteFromClipboard = () => {
    read_clipboard_text().then(
      (clip) => setText(clip.trim()),
      () => undefined,
    );
  };

  return (
    <div className="flex flex-col gap-3">
      {clipboardKey !== null && (
        <div data-clipboard-offer className="flex flex-wrap items-center gap-2 rounded-md border bg-muted/50 px-3 py-2 text-sm">
          <span className="flex-1">{t("accountView.clipboardKeyFound")}</span>
          <Button variant="ghost" size="sm" onClick={onForgetClipboardKey}>
            {t("common.cancel")}
          </Button>
          <Button
            size="sm"
            data-clipboard-offer-use
            onClick={() => {
              onForgetClipboardKey();
              void connect(clipboardKey);
            }}
          >
            {t("accountView.useClipboardKey")}
          </Button>
        </div>
      )}
      <form
        className="flex items-center gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          if (trimmed !== "" && !connecting) void connectWith(trimmed);
        }}
      >
        <Input
          type="password"
          dir="ltr"
          autoComplete="off"
          spellCheck={false}
          value={text}
          placeholder={t("accountView.keyPlaceholder")}
          aria-label={t("accountView.keyPlaceholder")}
          disabled={connecting}
          onChange={(e) => setText(e.target.value)}
        />
        <Button
          type="button"
          variant="outline"
          size="icon"
          title={t("accountView.pasteFromClipboard")}
          aria-label={t("accountView.pasteFromClipboard")}
          disabled={connecting}
          onClick={pasteFromClipboard}
        >
          <ClipboardPaste />
        </Button>
        <Button type="submit" disabled={connecting || trimmed === ""}>
          {connecting ? <Loader2 className="animate-spin" /> : <KeyRound />}
          {t("accountView.connect")}
        </Button>
      </form>
    </div>
  );
}

function ConnectBlock({
  mode,
  setMode,
  clipboardKey,
  onForgetClipboardKey,
}: {
  mode: ConnectMode;
  setMode: (mode: ConnectMode) => void;
  clipboardKey: string | null;
  onForgetClipboardKey: () => void;
}) {
  const { t } = useTranslation();
  const status = useAccountStore((s) => s.status);
  const errorCode = useAccountStore((s) => s.errorCode);
  const back = (
    <Button variant="ghost" size="sm" className="self-start" onClick={() => setMode("choice")}>
      {t("common.back")}
    </Button>
  );
  return (
    <section data-account-block="connect" data-connect-mode={mode} className="flex flex-col gap-4 rounded-xl border p-4">
      {mode === "choice" && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap gap-2">
            <Button data-connect-choice="pairing" onClick={() => setMode("pairing")}>
              <KeyRound />
              {t("accountView.notActivated.connectWithCode")}
            </Button>
            <Button variant="outline" data-connect-choice="paste" onClick={() => setMode("paste")}>
              <ClipboardPaste />
              {t("accountView.notActivated.pasteKey")}
            </Button>
          </div>
          <p className="text-sm text-muted-foreground">{t("accountView.notActivated.getCodeHint")}</p>
        </div>
      )}
      {mode === "pairing" && (
        <>
          <PairingCodeForm onConnected={() => setMode("choice")} />
          {back}
        </>
      )}
      {mode === "paste" && (
        <>
          <PasteKeyForm clipboardKey={clipboardKey} onForgetClipboardKey={onForgetClipboardKey} />
          {back}
        </>
      )}
      {status === "error" && mode !== "choice" && (
        <p role="alert" className="text-sm text-destructive">
          {translateBackendError(errorCode, t, t("accountView.connectFailedGeneric"))}
        </p>
      )}
      <div className="flex flex-wrap items-center justify-between gap-2 border-t pt-3">
        <ConnectionIndicator />
        <Button variant="link" size="sm" onClick={openPage(PRICING_PAGE)}>
          {t("accountView.notActivated.haventBought")}
        </Button>
      </div>
    </section>
  );
}

const KEYRING_PROBLEM_KEYS = {
  not_saved: "accountView.keyNotSaved",
  not_removed: "accountView.keyNotRemoved",
} as const;

function ConnectedBlock({ revealed, setRevealed }: { revealed: boolean; setRevealed: (revealed: boolean) => void }) {
  const { t, i18n } = useTranslation();
  const credits = useAccountStore((s) => s.credits);
  const apiKey = useAccountStore((s) => s.apiKey);
  const usage = useAccountStore((s) => s.usage);
  const keyringProblem = useAccountStore((s) => s.keyringProblem);
  const disconnect = useAccountStore((s) => s.disconnect);
  const hasUsage = usage !== null && (usage.totalGenerations > 0 || usage.recent.length > 0);
  const refresh = () => {
    const account = useAccountStore.getState();
    void account.refreshUsage();
    void account.refreshCredits();
  };
  return (
    <>
      <section data-account-block="connected" className="flex flex-col gap-4 rounded-xl border p-4">
        <div className="flex items-center gap-2">
          <CircleCheck className="size-5 text-brand" />
          <span className="flex-1 font-medium">{t("accountView.connected")}</span>
          <Button variant="outline" size="sm" data-account-action="disconnect" onClick={() => void disconnect()}>
            {t("accountView.disconnect")}
          </Button>
        </div>
        {keyringProblem !== null && (
          <p role="alert" className="flex items-center gap-2 text-sm text-amber-600 dark:text-amber-400">
            <TriangleAlert className="size-4 shrink-0" />
            {t(KEYRING_PROBLEM_KEYS[keyringProblem])}
          </p>
        )}
        {credits && (
          <CreditsCard
            remaining={credits.remaining}
            total={credits.total}
            expiresAt={credits.expiresAt}
            warning={balance_warning(credits)}
          />
        )}
        {apiKey !== null && (
          <div className="flex items-center gap-2 rounded-md bg-muted/50 px-3 py-1.5">
            <code data-api-key dir="ltr" className="min-w-0 flex-1 truncate font-mono text-xs">
              {revealed ? apiKey : mask_api_key(apiKey)}
            </code>
            <Button
              variant="ghost"
              size="icon-xs"
              title={t(revealed ? "accountView.hideKey" : "accountView.revealKey")}
              aria-label={t(revealed ? "accountView.hideKey" : "accountView.revealKey")}
              onClick={() => setRevealed(!revealed)}
            >
              {revealed ? <EyeOff /> : <Eye />}
            </Button>
          </div>
        )}
        <Button variant="link" size="xs" className="self-start px-0" onClick={openPage(KEY_PAGE)}>
          {t("accountView.keyLeaked")}
        </Button>
      </section>
      <section data-account-block="usage" className="flex flex-col gap-3 rounded-xl border p-4">
        <div className="flex items-center justify-between gap-2">
          <h2 className="font-medium">{t("accountView.usage.label")}</h2>
          <Button
            variant="ghost"
            size="icon-xs"
            title={t("accountView.usage.refresh")}
            aria-label={t("accountView.usage.refresh")}
            onClick={refresh}
          >
            <RefreshCw />
          </Button>
        </div>
        {hasUsage ? (
          <>
            <p className="text-sm text-muted-foreground">
              {t("accountView.usage.totalSummary", {
                generations: format_credits(usage.totalGenerations, i18n.language),
                credits: format_credits(usage.totalCreditsCharged, i18n.language),
              })}
            </p>
            <UsagePanel usage={usage} />
          </>
        ) : (
          <p className="text-sm text-muted-foreground">{t("accountView.usage.empty")}</p>
        )}
      </section>
    </>
  );
}

// While connected: the usage is asked for at once, every 30 s and on every window focus, each
// time only while the page is visible.
function useUsageRefresh(connected: boolean): void {
  useEffect(() => {
    if (!connected) return;
    const refresh = () => {
      if (!document.hidden) void useAccountStore.getState().refreshUsage();
    };
    refresh();
    const timer = window.setInterval(refresh, USAGE_REFRESH_MS);
    window.addEventListener("focus", refresh);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [connected]);
}

// A key in the clipboard is offered once, when the view opens without a connected account.
function useClipboardKeyOffer(): [string | null, () => void] {
  const [found, setFound] = useState<string | null>(null);
  useEffect(() => {
    const { status } = useAccountStore.getState();
    if (status !== "disconnected" && status !== "error") return;
    let open = true;
    read_clipboard_text().then(
      (text) => {
        const trimmed = typeof text === "string" ? text.trim() : "";
        if (open && looks_like_api_key(trimmed)) setFound(trimmed);
      },
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, []);
  return [found, () => setFound(null)];
}

// The connect mode and the key's reveal start afresh each time the view opens, not when the
// account's status changes: after a failed connect the user stays where the error shows.
export function AccountView() {
  const { t } = useTranslation();
  const status = useAccountStore((s) => s.status);
  const [mode, setMode] = useState<ConnectMode>("choice");
  const [revealed, setRevealed] = useState(false);
  const [clipboardKey, forgetClipboardKey] = useClipboardKeyOffer();
  useUsageRefresh(status === "connected");
  return (
    <div data-view="account" className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <div className="mx-auto flex w-full max-w-xl flex-col gap-4 p-6">
        <header className="flex flex-col gap-1">
          <h1 className="text-xl font-semibold">{t("accountView.title")}</h1>
          <p className="text-sm text-muted-foreground">{t("accountView.description")}</p>
        </header>
        <MalformedLinkMessage />
        {status === "reauth_required" && <ReauthBlock />}
        {(status === "disconnected" || status === "error" || status === "connecting") && (
          <ConnectBlock
            mode={mode}
            setMode={setMode}
            clipboardKey={clipboardKey}
            onForgetClipboardKey={forgetClipboardKey}
          />
        )}
        {status === "connected" && <ConnectedBlock revealed={revealed} setRevealed={setRevealed} />}
      </div>
    </div>
  );
}
