// The editor of the viewer shortcuts: a click on an action's binding records the next key
// press as its new binding (Escape gives up); a binding already in use is stored anyway and
// the actions it now shares are named under the list.

import { RotateCcwIcon } from "lucide-react";
import { Fragment, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/state/settings-store";
import { VIEWPORT_SHORTCUT_ACTIONS } from "@/state/shortcut-actions";
import { SHORTCUT_ACTIONS, formatShortcut, shortcutConflicts, shortcutFromEvent } from "./shortcuts";

const VIEWPORT_ACTIONS = new Set(VIEWPORT_SHORTCUT_ACTIONS.map((s) => s.action));

const groupOf = (action: string) => (VIEWPORT_ACTIONS.has(action) ? "viewport" : "video");

const labelKeyOf = (action: string) => SHORTCUT_ACTIONS.find((s) => s.action === action)?.labelKey ?? action;

interface Conflict {
  action: string;
  others: string[];
}

export function ShortcutEditor() {
  const { t } = useTranslation();
  const shortcuts = useSettingsStore((s) => s.shortcuts);
  const setShortcut = useSettingsStore((s) => s.setShortcut);
  const resetShortcuts = useSettingsStore((s) => s.resetShortcuts);
  const [recording, setRecording] = useState<string | null>(null);
  const [conflict, setConflict] = useState<Conflict | null>(null);

  useEffect(() => {
    if (recording === null) return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") {
        setRecording(null);
        return;
      }
      const binding = shortcutFromEvent(event);
      if (binding === null) return;
      const others = shortcutConflicts(binding, recording, useSettingsStore.getState().shortcuts);
      setShortcut(recording, binding);
      setConflict(others.length > 0 ? { action: recording, others } : null);
      setRecording(null);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [recording, setShortcut]);

  const label = (action: string) => t(`shortcuts.actions.${labelKeyOf(action)}`);

  return (
    <div data-slot="shortcut-editor" className="flex flex-col gap-3">
      <div className="flex justify-end">
        <Button variant="outline" size="sm" onClick={resetShortcuts}>
          <RotateCcwIcon />
          {t("shortcuts.reset")}
        </Button>
      </div>
      <div className="flex flex-col gap-1">
        {SHORTCUT_ACTIONS.map(({ action }, i) => {
          const group = groupOf(action);
          const isRecording = recording === action;
          return (
            <Fragment key={action}>
              {(i === 0 || groupOf(SHORTCUT_ACTIONS[i - 1].action) !== group) && (
                <h3 className="mt-2 text-xs font-semibold text-muted-foreground">{t(`shortcuts.groups.${group}`)}</h3>
              )}
              <div data-action={action} className="flex items-center justify-between gap-4">
                <span className="text-sm">{label(action)}</span>
                <Button
                  variant="outline"
                  size="sm"
                  className={cn("min-w-32 font-mono text-xs", isRecording && "ring-2 ring-brand")}
                  onClick={() => setRecording(isRecording ? null : action)}
                >
                  {isRecording ? t("shortcuts.pressAKey") : formatShortcut(shortcuts[action] ?? "")}
                </Button>
              </div>
            </Fragment>
          );
        })}
      </div>
      {conflict && (
        <p role="alert" className="text-xs text-destructive">
          {t("shortcuts.conflict", { others: conflict.others.map(label).join(", ") })}
        </p>
      )}
    </div>
  );
}

export function ShortcutsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[85vh] overflow-y-auto sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>{t("shortcuts.title")}</DialogTitle>
          <DialogDescription>{t("shortcuts.description")}</DialogDescription>
        </DialogHeader>
        <ShortcutEditor />
      </DialogContent>
    </Dialog>
  );
}
