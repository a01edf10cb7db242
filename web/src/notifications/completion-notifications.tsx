// The cards of finished generation jobs in the bottom end corner. Each lives 10 s unless the
// user acts on it or dismisses it first; a bar along its bottom shows the time left.

import { AnimatePresence, motion } from "framer-motion";
import { CircleCheckIcon, ImageIcon, VideoIcon, XIcon } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useNavigationStore } from "@/state/navigation-store";
import { type CompletionNotification, useNotificationStore } from "./notification-store";

export const NOTIFICATION_LIFETIME_MS = 10_000;

const cardTransition = { duration: 0.18, ease: "easeOut" } as const;

function CompletionCard({ notification }: { notification: CompletionNotification }) {
  const { t } = useTranslation();
  const dismiss = useNotificationStore((s) => s.dismiss);
  const { id, kind, saveState, viewResult } = notification;

  useEffect(() => {
    const timer = setTimeout(() => dismiss(id), NOTIFICATION_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [id, dismiss]);

  const KindIcon = kind === "image" ? ImageIcon : VideoIcon;
  return (
    <motion.div
      layout
      role="status"
      aria-live="polite"
      data-slot="completion-card"
      initial={{ opacity: 0, y: 16, scale: 0.98 }}
      animate={{ opacity: 1, y: 0, x: 0, scale: 1 }}
      exit={{ opacity: 0, x: 24, scale: 0.98 }}
      transition={cardTransition}
      className="pointer-events-auto relative w-[min(24rem,calc(100vw-2rem))] overflow-hidden rounded-xl border border-brand-border-soft bg-popover/95 text-popover-foreground shadow-lg backdrop-blur"
    >
      <div className="flex gap-3 p-4">
        <div className="relative h-fit shrink-0 rounded-full border border-brand-border-soft bg-brand-soft p-2 text-brand">
          <KindIcon className="size-5" />
          <CircleCheckIcon className="absolute -end-1 -bottom-1 size-4 rounded-full bg-popover" />
        </div>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-semibold">{t(`completionNotification.${kind}.title`)}</p>
          <p className="text-xs text-muted-foreground">{t(`completionNotification.saveState.${saveState}`)}</p>
          <div className="mt-3 flex flex-wrap gap-2">
            <Button
              size="sm"
              className="h-8"
              onClick={() => {
                viewResult();
                dismiss(id);
              }}
            >
              {t("completionNotification.viewResult")}
            </Button>
            {saveState === "saved" && (
              <Button
                size="sm"
                variant="outline"
                className="h-8"
                onClick={() => {
                  useNavigationStore.getState().setActiveView("gallery");
                  dismiss(id);
                }}
              >
                {t("completionNotification.openGallery")}
              </Button>
            )}
          </div>
        </div>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t("completionNotification.dismiss")}
          onClick={() => dismiss(id)}
        >
          <XIcon />
        </Button>
      </div>
      <motion.div
        aria-hidden="true"
        data-slot="completion-timer"
        className="absolute bottom-0 left-0 h-0.5 w-full bg-brand"
        style={{ transformOrigin: "left" }}
        initial={{ scaleX: 1 }}
        animate={{ scaleX: 0 }}
        transition={{ duration: NOTIFICATION_LIFETIME_MS / 1000, ease: "linear" }}
      />
    </motion.div>
  );
}

export function CompletionNotifications() {
  const notifications = useNotificationStore((s) => s.notifications);
  return (
    <div
      data-slot="completion-notifications"
      className="pointer-events-none fixed end-4 bottom-4 z-50 flex flex-col items-end gap-3"
    >
      <AnimatePresence initial={false}>
        {notifications.map((n) => (
          <CompletionCard key={n.id} notification={n} />
        ))}
      </AnimatePresence>
    </div>
  );
}
