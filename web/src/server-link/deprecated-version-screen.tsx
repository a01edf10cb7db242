// The lock screen of a version the server no longer supports: it points to the web app and
// offers no way back into the program.

import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { openExternal } from "@/platform/shell";
import { LogoMark } from "@/shell/logo";
import { useAppLockStore } from "./app-lock-store";
import { is_openable_server_url } from "./external-link";

export function DeprecatedVersionScreen() {
  const { t } = useTranslation();
  const handshake = useAppLockStore((s) => s.handshake);
  const url = handshake?.migrationUrl ?? "";
  const openable = is_openable_server_url(url);
  const notes = handshake?.notes ?? "";
  return (
    <div data-deprecated-version className="flex w-full max-w-md flex-col items-center gap-4 text-center">
      <LogoMark className="size-16" />
      <h1 className="text-xl font-semibold">{t("appUpdate.deprecated.title")}</h1>
      <p className="text-sm text-muted-foreground">{t("appUpdate.deprecated.description")}</p>
      {notes !== "" && <p className="text-sm whitespace-pre-line text-muted-foreground">{notes}</p>}
      <Button
        data-open-web-app
        disabled={!openable}
        onClick={() => {
          if (openable) openExternal(url).catch(() => undefined);
        }}
      >
        {t("appUpdate.deprecated.openWebApp")}
      </Button>
    </div>
  );
}
