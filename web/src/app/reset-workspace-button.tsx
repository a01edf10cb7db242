import { RotateCcw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { resetSession } from "./reset-session";

// Asks before clearing the workspace.
export function ResetWorkspaceButton() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const label = t("resetSession.button");
  return (
    <>
      <Button
        variant="outline"
        size="sm"
        aria-label={label}
        className="h-auto min-h-8 w-full whitespace-normal"
        onClick={() => setOpen(true)}
      >
        <RotateCcw />
        {label}
      </Button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t("resetSession.confirmTitle")}</DialogTitle>
            <DialogDescription>{t("resetSession.confirmDescription")}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setOpen(false)}>
              {t("common.cancel")}
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                resetSession();
                setOpen(false);
              }}
            >
              {t("resetSession.confirmAction")}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
