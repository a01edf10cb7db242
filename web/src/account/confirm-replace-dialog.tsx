// Asks before an activation link's key replaces the key that is stored. Mounted once, above
// every view; open while a link's key waits for the answer.

import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useAccountStore } from "./account-store";
import { usePendingActivationStore } from "./activation";

export function ConfirmReplaceDialog() {
  const { t } = useTranslation();
  const pendingKey = usePendingActivationStore((s) => s.pendingKey);
  const setPendingKey = usePendingActivationStore((s) => s.setPendingKey);

  const replace = () => {
    const key = usePendingActivationStore.getState().pendingKey;
    setPendingKey(null);
    if (key !== null) void useAccountStore.getState().connect(key);
  };

  // Every way of closing but "Replace" drops the key.
  return (
    <Dialog open={pendingKey !== null} onOpenChange={(open) => !open && setPendingKey(null)}>
      <DialogContent showCloseButton={false}>
        <DialogHeader>
          <DialogTitle>{t("accountView.confirmReplaceTitle")}</DialogTitle>
          <DialogDescription>{t("accountView.confirmReplaceDescription")}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" data-confirm-replace="cancel" onClick={() => setPendingKey(null)}>
            {t("common.cancel")}
          </Button>
          <Button data-confirm-replace="replace" onClick={replace}>{t("accountView.confirmReplaceAction")}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
