// The server's announcements, one at a time, in a modal dialog above every view: the first
// of the last check's list that the user has not dismissed. A delay keeps "Got it" disabled
// for its seconds; a blocking announcement cannot be dismissed at all and holds back the rest
// until a check no longer sends it. Titles and bodies are the server's plain text.

import { InfoIcon, MegaphoneIcon, TriangleAlertIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { openExternal } from "@/platform/shell";
import { first_undismissed, useAnnouncementsStore } from "./announcements-store";
import { useAppLockStore } from "./app-lock-store";
import { is_openable_server_url } from "./external-link";
import { locale_text_direction, pick_locale_text } from "./locale-text";

export type AnnouncementKind = "info" | "promo" | "warning";

export function normalize_announcement_kind(kind: unknown): AnnouncementKind {
  return kind === "promo" || kind === "warning" ? kind : "info";
}

const KIND_LOOK = {
  info: { Icon: InfoIcon, colour: "text-brand" },
  promo: { Icon: MegaphoneIcon, colour: "text-brand-strong" },
  warning: { Icon: TriangleAlertIcon, colour: "text-destructive" },
} as const;

// Seconds left of a delay of `seconds`, falling by one a second; starts over when `restartKey`
// or the delay changes.
function useCountdown(seconds: number, restartKey: string): number {
  const start = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const [left, setLeft] = useState(start);
  const [shownFor, setShownFor] = useState({ restartKey, start });
  if (shownFor.restartKey !== restartKey || shownFor.start !== start) {
    setShownFor({ restartKey, start });
    setLeft(start);
  }
  useEffect(() => {
    if (start === 0) return;
    const timer = setInterval(() => {
      setLeft((value) => {
        if (value <= 1) clearInterval(timer);
        return Math.max(0, value - 1);
      });
    }, 1000);
    return () => clearInterval(timer);
  }, [restartKey, start]);
  return left;
}

export function AnnouncementDialog() {
  const locked = useAppLockStore((s) => s.blocked);
  const active = useAnnouncementsStore((s) => s.active);
  const dismissedIds = useAnnouncementsStore((s) => s.dismissedIds);
  const shown = locked ? null : first_undismissed(active, dismissedIds);
  if (!shown) return null;
  return <AnnouncementContent key={shown.id} announcement={shown} />;
}

function AnnouncementContent({ announcement }: { announcement: NonNullable<ReturnType<typeof first_undismissed>> }) {
  const { t, i18n } = useTranslation();
  const dismiss = useAnnouncementsStore((s) => s.dismiss);
  const countdown = useCountdown(announcement.dismissAfterSeconds, announcement.id);
  const blocking = announcement.blocking === true;
  const dismissible = !blocking && countdown === 0;
  const language = i18n.language ?? "en";

  const title = pick_locale_text(announcement.title, language);
  const body = pick_locale_text(announcement.body, language);
  const link = announcement.link;
  const linkLabel = link ? pick_locale_text(link.label, language).text : "";
  const linkOpenable = link ? is_openable_server_url(link.url) : false;
  const { Icon, colour } = KIND_LOOK[normalize_announcement_kind(announcement.kind)];

  return (
    <Dialog open>
      <DialogContent
        showCloseButton={false}
        data-announcement={announcement.id}
        onPointerDownOutside={(event) => event.preventDefault()}
        onInteractOutside={(event) => event.preventDefault()}
        onEscapeKeyDown={(event) => {
          event.preventDefault();
          if (dismissible) dismiss(announcement.id);
        }}
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Icon aria-hidden="true" className={`size-5 shrink-0 ${colour}`} />
            {title.text !== "" ? (
              <span dir={locale_text_direction(title)}>{title.text}</span>
            ) : (
              <span>{t("announcements.fallbackTitle")}</span>
            )}
          </DialogTitle>
          {body.text !== "" ? (
            <DialogDescription dir={locale_text_direction(body)} className="whitespace-pre-line">
              {body.text}
            </DialogDescription>
          ) : (
            <DialogDescription className="sr-only">{title.text || t("announcements.fallbackTitle")}</DialogDescription>
          )}
        </DialogHeader>
        <DialogFooter>
          {link && (
            <Button
              variant="outline"
              data-announcement-link
              disabled={!linkOpenable}
              onClick={() => {
                if (linkOpenable) openExternal(link.url).catch(() => undefined);
              }}
            >
              {linkLabel !== "" ? linkLabel : t("announcements.learnMore")}
            </Button>
          )}
          {!blocking && (
            <Button data-announcement-dismiss disabled={!dismissible} onClick={() => dismiss(announcement.id)}>
              {t("announcements.dismiss")}
              {countdown > 0 && (
                <span dir="ltr" className="tabular-nums">
                  ({countdown})
                </span>
              )}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
