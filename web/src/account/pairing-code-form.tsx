// Connecting with a pairing code: the user types (or pastes) the eight characters shown on the
// product's key page, and the server hands back the key they stand for.

import { KeyRound, Loader2 } from "lucide-react";
import { type ClipboardEvent, type FormEvent, type KeyboardEvent, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { translateBackendError } from "@/i18n";
import { KEY_PAGE } from "@/lib/product-pages";
import { cn } from "@/lib/utils";
import { openExternal } from "@/platform/shell";
import { claim_pairing_code } from "./account-api";
import { format_credits } from "./account-figures";
import { useAccountStore } from "./account-store";

// Capital letters without I and O, digits 2 to 9: nothing that reads as another character.
export const PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const GROUP = 4;
// Seconds the form waits after "rate_limited" when the answer named no time.
export const DEFAULT_RETRY_SECONDS = 30;

export function normalise_pairing_text(text: string): string {
  return [...text.toUpperCase()].filter((c) => PAIRING_ALPHABET.includes(c)).join("");
}

// "invalid": the code was refused; "network": no answer; "server": an answer without a key.
type FormError = "invalid" | "network" | "server";
type Field = 0 | 1;

export function PairingCodeForm({ onConnected }: { onConnected?: () => void }) {
  const { t, i18n } = useTranslation();
  const [groups, setGroups] = useState<[string, string]>(["", ""]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<FormError | null>(null);
  const [countdown, setCountdown] = useState(0);
  // A field shakes when it refused a character, until its animation ends.
  const [shaking, setShaking] = useState<[boolean, boolean]>([false, false]);
  const inputs = [useRef<HTMLInputElement>(null), useRef<HTMLInputElement>(null)] as const;
  // The field to focus once the render that may enable it again is on screen.
  const focusNext = useRef<Field | null>(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const target = focusNext.current === null ? null : inputs[focusNext.current].current;
    if (target && !target.disabled) {
      target.focus();
      focusNext.current = null;
    }
  });

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = window.setTimeout(() => setCountdown((s) => Math.max(0, s - 1)), 1000);
    return () => window.clearTimeout(timer);
  }, [countdown]);

  const focus = (field: Field) => {
    focusNext.current = field;
  };
  const shake = (field: Field, on: boolean) => setShaking((s) => (field === 0 ? [on, s[1]] : [s[0], on]));

  const onChange = (field: Field, raw: string) => {
    const previous = groups[field];
    const next = normalise_pairing_text(raw).slice(0, GROUP);
    if (raw.length > previous.length && next === previous) {
      shake(field, true);
      return;
    }
    setError(null);
    setGroups((g) => (field === 0 ? [next, g[1]] : [g[0], next]));
    if (field === 0 && next.length === GROUP) focus(1);
  };

  const onKeyDown = (field: Field, event: KeyboardEvent<HTMLInputElement>) => {
    if (field !== 1 || event.key !== "Backspace" || groups[1] !== "") return;
    event.preventDefault();
    setError(null);
    setGroups((g) => [g[0].slice(0, -1), g[1]]);
    focus(0);
  };

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    const code = normalise_pairing_text(event.clipboardData.getData("text")).slice(0, 2 * GROUP);
    setError(null);
    setGroups([code.slice(0, GROUP), code.slice(GROUP)]);
    focus(code.length > GROUP ? 1 : 0);
  };

  const counting = countdown > 0;
  const canSend = groups[0].length === GROUP && groups[1].length === GROUP && !busy && !counting;

  const send = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSend) return;
    setBusy(true);
    setError(null);
    try {
      const answer = await claim_pairing_code(`${groups[0]}-${groups[1]}`);
      if (!mounted.current) return;
      if (answer.ok) {
        const account = useAccountStore.getState();
        await account.connect(answer.key);
        // Called even when the connection has taken the form off the screen.
        if (useAccountStore.getState().status === "connected") onConnected?.();
      } else if (answer.code === "rate_limited") {
        setCountdown(answer.retryAfterSeconds ?? DEFAULT_RETRY_SECONDS);
      } else if (answer.badAnswer) {
        setError("server");
      } else {
        setError("invalid");
        setGroups(["", ""]);
        focus(0);
      }
    } catch {
      // No answer at all: the code may still be good, so it stays for another try.
      if (mounted.current) setError("network");
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const disabled = busy || counting;
  const label = t("accountView.pairing.codeInputLabel");
  const field = (index: Field) => (
    <Input
      ref={inputs[index]}
      value={groups[index]}
      aria-label={label}
      data-pairing-group={index}
      autoComplete="off"
      autoCapitalize="characters"
      spellCheck={false}
      disabled={disabled}
      onChange={(e) => onChange(index, e.target.value)}
      onKeyDown={(e) => onKeyDown(index, e)}
      onPaste={onPaste}
      onAnimationEnd={() => shake(index, false)}
      data-shaking={shaking[index] || undefined}
      className={cn(
        "h-10 w-24 text-center font-mono text-lg tracking-[0.3em] uppercase",
        shaking[index] && "animate-shake-x",
      )}
    />
  );

  return (
    <form onSubmit={(event) => void send(event)} className="flex flex-col gap-3" noValidate>
      {/* Codes read left to right in every language. */}
      <div dir="ltr" className="flex items-center justify-center gap-2">
        {field(0)}
        <span aria-hidden="true" className="text-lg text-muted-foreground">
          -
        </span>
        {field(1)}
      </div>
      {counting && <p className="text-center text-sm text-amber-600 dark:text-amber-400">{t("accountView.pairing.rateLimited")}</p>}
      {error === "invalid" && (
        <p role="alert" className="flex flex-wrap items-center justify-center gap-1 text-sm text-destructive">
          {t("accountView.pairing.invalidOrExpired")}
          <Button type="button" variant="link" size="xs" onClick={() => void openExternal(KEY_PAGE).catch(() => undefined)}>
            {t("accountView.pairing.getNewCode")}
          </Button>
        </p>
      )}
      {(error === "network" || error === "server") && (
        <p role="alert" className="text-center text-sm text-destructive">
          {translateBackendError(`${error}_error`, t, t("accountView.connectFailedGeneric"))}
        </p>
      )}
      <Button type="submit" disabled={!canSend}>
        {busy ? <Loader2 className="animate-spin" /> : counting ? null : <KeyRound />}
        {counting
          ? t("accountView.pairing.waitSeconds", { count: format_credits(countdown, i18n.language) })
          : t("accountView.pairing.connectButton")}
      </Button>
    </form>
  );
}
