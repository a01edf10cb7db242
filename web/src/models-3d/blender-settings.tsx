// Locating the user's Blender for FBX export: the stored path, its check, and the buttons to
// find, browse for, download or forget it. The content of the 3D view's Blender setup
// dialog and of the settings view's Blender section.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { find_blender } from "@/platform/commands";
import { openDialog } from "@/platform/dialog";
import { isNativeShell } from "@/platform/native-shell";
import { openExternal } from "@/platform/shell";
import { useSettingsStore } from "@/state/settings-store";

export const BLENDER_DOWNLOAD_URL = "https://www.blender.org/download/";

type BlenderStatus = "blenderMissing" | "blenderChecking" | "blenderReady" | "blenderInvalid";

export function BlenderSettings() {
  const { t } = useTranslation();
  const blenderPath = useSettingsStore((s) => s.blenderPath);
  const setBlenderPath = useSettingsStore((s) => s.setBlenderPath);
  const [status, setStatus] = useState<BlenderStatus>("blenderMissing");
  const [version, setVersion] = useState("");
  const native = isNativeShell();

  useEffect(() => {
    if (!blenderPath || !native) {
      setStatus("blenderMissing");
      setVersion("");
      return;
    }
    let current = true;
    setStatus("blenderChecking");
    find_blender({ path: blenderPath }).then(
      (info) => {
        if (!current) return;
        setStatus("blenderReady");
        setVersion(info.version);
      },
      () => {
        if (!current) return;
        setStatus("blenderInvalid");
        setVersion("");
      },
    );
    return () => {
      current = false;
    };
  }, [blenderPath, native]);

  const check = async (path: string | null) => {
    setStatus("blenderChecking");
    try {
      const info = await find_blender({ path });
      setBlenderPath(info.path);
      setStatus("blenderReady");
      setVersion(info.version);
    } catch {
      setStatus("blenderInvalid");
      setVersion("");
    }
  };

  const browse = async () => {
    // Linux executables carry no extension, so the chooser has no filter.
    const file = await openDialog({ title: t("threeD.selectBlender"), multiple: false, directory: false });
    if (typeof file === "string") await check(file);
  };

  const download = async () => {
    if (!native) {
      window.open(BLENDER_DOWNLOAD_URL, "_blank", "noopener,noreferrer");
      return;
    }
    try {
      await openExternal(BLENDER_DOWNLOAD_URL);
    } catch {
      setStatus("blenderInvalid");
    }
  };

  const busy = status === "blenderChecking";
  return (
    <section data-slot="blender-settings" className="space-y-2">
      <h3 className="text-sm font-medium">{t("threeD.blenderSetup")}</h3>
      <p className="text-sm text-muted-foreground">{t("threeD.blenderHelp")}</p>
      <p dir="ltr" className="truncate font-mono text-xs" data-testid="blender-path">
        {blenderPath ?? "—"}
      </p>
      <p role="status" className="text-sm">
        {t(`threeD.${status}`)}
        {status === "blenderReady" && version ? ` ${version}` : ""}
      </p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" disabled={!native || busy} onClick={() => void check(null)}>
          {t("threeD.blenderFind")}
        </Button>
        <Button size="sm" variant="outline" disabled={!native || busy} onClick={() => void browse()}>
          {t("threeD.blenderBrowse")}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void download()}>
          {t("threeD.blenderDownload")}
        </Button>
        {blenderPath && (
          <Button size="sm" variant="ghost" onClick={() => setBlenderPath(null)}>
            {t("threeD.blenderClear")}
          </Button>
        )}
      </div>
    </section>
  );
}
