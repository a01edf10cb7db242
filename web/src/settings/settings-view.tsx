// The settings page: one scrolling column of sections, most of which write a field of the
// settings store (which saves itself); the rest call commands or open dialogs. The page's own
// state starts afresh each time it is shown; work it started (a library move, a log save, the
// graphics card query) still finishes after the user leaves and writes only its settings.

import { MonitorIcon, MoonIcon, SunIcon } from "lucide-react";
import { type ComponentType, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { supportedLanguages } from "@/i18n";
import { PRODUCT_SITE } from "@/lib/product-pages";
import { useLoaded } from "@/lib/use-loaded";
import { BlenderSettings } from "@/models-3d";
import { openExternal } from "@/platform/shell";
import { appVersion } from "@/platform/window";
import { LogoMark } from "@/shell/logo";
import { ShortcutsDialog } from "@/shortcuts";
import { type ThemeSetting, useSettingsStore } from "@/state/settings-store";
import { TOOL_CATEGORIES, type ToolDefinition, toolsByCategory } from "@/state/tool-registry";
import { GallerySection, ModelLibrarySection } from "./folder-sections";
import { GpuSection } from "./gpu-section";
import { LogsSection } from "./logs-section";
import { ModelDownloadsDialog } from "./model-downloads-dialog";
import { BlockSection, RowSection } from "./section";

// The credit line of the about card: who made the program, and the page its name opens.
// The maker is named by its name, which reads the same in every language.
export const CREDIT = Object.freeze({ name: "Korvane", url: PRODUCT_SITE });

export interface SettingsViewProps {
  // The update check of the about card (its button and status line), when the server link
  // provides one.
  aboutUpdateCheck?: ComponentType | null;
}

export function SettingsView({ aboutUpdateCheck: UpdateCheck = null }: SettingsViewProps) {
  const { t } = useTranslation();
  const version = useLoaded(appVersion);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [modelsOpen, setModelsOpen] = useState(false);

  return (
    <main data-slot="settings-view" className="h-full min-h-0 flex-1 overflow-y-auto p-8">
      <div className="mx-auto flex max-w-[42rem] flex-col gap-8 pb-8">
        <h1 className="text-2xl font-semibold">{t("settingsView.title")}</h1>
        <GallerySection />
        <ModelLibrarySection />
        <section data-slot="settings-blender" className="border-t pt-8">
          <BlenderSettings />
        </section>
        <LanguageSection />
        <ThemeSection />
        <HotkeySection />
        <AdvancedModeSection />
        <VisibleToolsSection />
        <GpuSection />
        <RowSection
          slot="settings-shortcuts"
          label={t("shortcuts.title")}
          description={t("shortcuts.description")}
          control={
            <Button variant="outline" size="sm" onClick={() => setShortcutsOpen(true)}>
              {t("shortcuts.groups.open")}
            </Button>
          }
        />
        <RowSection
          slot="settings-local-models"
          label={t("settingsView.localAiModels")}
          description={t("settingsView.localAiModelsDescription")}
          control={
            <Button variant="outline" size="sm" onClick={() => setModelsOpen(true)}>
              {t("settingsView.manageModelDownloads")}
            </Button>
          }
        />
        <LogsSection />
        <BlockSection slot="settings-about" label={t("settingsView.about.label")}>
          <div className="flex items-center gap-4 rounded-lg border bg-muted/40 p-4">
            <LogoMark aria-hidden="true" className="size-10 shrink-0" />
            <div className="min-w-0 flex-1 space-y-1">
              <p data-slot="about-product" className="text-sm font-medium">
                Korvane{version ? ` v${version}` : ""}
              </p>
              <CreditLine />
            </div>
            {UpdateCheck && <UpdateCheck />}
          </div>
        </BlockSection>
      </div>
      <ShortcutsDialog open={shortcutsOpen} onOpenChange={setShortcutsOpen} />
      <ModelDownloadsDialog open={modelsOpen} onOpenChange={setModelsOpen} />
    </main>
  );
}

// "Created by {{name}}" with the name as a link; a language may put the name anywhere in it.
function CreditLine() {
  const { t } = useTranslation();
  const [before, after = ""] = t("settingsView.about.createdBy", { name: NAME_MARK }).split(NAME_MARK);
  return (
    <p data-slot="about-credit" className="text-xs text-muted-foreground">
      {before}
      <button
        type="button"
        className="cursor-pointer underline underline-offset-2 hover:text-foreground"
        onClick={() => void openExternal(CREDIT.url).catch(() => undefined)}
      >
        {CREDIT.name}
      </button>
      {after}
    </p>
  );
}

const NAME_MARK = "\u0000";

function LanguageSection() {
  const { t } = useTranslation();
  const language = useSettingsStore((s) => s.language);
  const setLanguage = useSettingsStore((s) => s.setLanguage);
  return (
    <RowSection
      slot="settings-language"
      label={t("settingsView.language.label")}
      description={t("settingsView.language.description")}
      control={
        <Select value={language} onValueChange={setLanguage}>
          <SelectTrigger size="sm" className="w-[9rem]" aria-label={t("settingsView.language.label")}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {supportedLanguages.map((meta) => (
              <SelectItem key={meta.code} value={meta.code}>
                {meta.nativeName}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      }
    />
  );
}

const THEMES: readonly { value: ThemeSetting; Icon: typeof SunIcon }[] = [
  { value: "system", Icon: MonitorIcon },
  { value: "light", Icon: SunIcon },
  { value: "dark", Icon: MoonIcon },
];

function ThemeSection() {
  const { t } = useTranslation();
  const theme = useSettingsStore((s) => s.theme);
  const setTheme = useSettingsStore((s) => s.setTheme);
  return (
    <RowSection
      slot="settings-theme"
      label={t("settingsView.theme.label")}
      description={t("settingsView.theme.description")}
      control={
        <ToggleGroup
          type="single"
          variant="outline"
          size="sm"
          spacing={0}
          value={theme}
          // A click on the chosen item would leave none chosen; it changes nothing.
          onValueChange={(value) => value && setTheme(value as ThemeSetting)}
        >
          {THEMES.map(({ value, Icon }) => (
            <ToggleGroupItem key={value} value={value}>
              <Icon aria-hidden="true" />
              {t(`settingsView.theme.${value}`)}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
      }
    />
  );
}

function HotkeySection() {
  const { t } = useTranslation();
  const enabled = useSettingsStore((s) => s.regionCaptureHotkeyEnabled);
  const setEnabled = useSettingsStore((s) => s.setRegionCaptureHotkeyEnabled);
  return (
    <RowSection
      slot="settings-hotkey"
      label={t("settingsView.hotkey.label")}
      description={
        <>
          {t("settingsView.hotkey.prefix")}{" "}
          <span dir="ltr" className="font-mono">
            Ctrl+Alt+R
          </span>{" "}
          {t("settingsView.hotkey.suffix")}
        </>
      }
      control={<Switch aria-label={t("settingsView.hotkey.label")} checked={enabled} onCheckedChange={setEnabled} />}
    />
  );
}

function AdvancedModeSection() {
  const { t } = useTranslation();
  const uiMode = useSettingsStore((s) => s.uiMode);
  const setUiMode = useSettingsStore((s) => s.setUiMode);
  return (
    <RowSection
      slot="settings-advanced-mode"
      label={t("settingsView.advancedMode.label")}
      description={t("settingsView.advancedMode.description")}
      control={
        <Switch
          aria-label={t("settingsView.advancedMode.label")}
          checked={uiMode === "advanced"}
          onCheckedChange={(on) => setUiMode(on ? "advanced" : "simple")}
        />
      }
    />
  );
}

// Whether the sidebar offers the tool: the stored choice, else its default.
export function tool_shown(tool: ToolDefinition, visibleTools: Readonly<Record<string, boolean>>): boolean {
  return visibleTools[tool.id] ?? !tool.hiddenByDefault;
}

function VisibleToolsSection() {
  const { t } = useTranslation();
  const visibleTools = useSettingsStore((s) => s.visibleTools);
  const setToolVisible = useSettingsStore((s) => s.setToolVisible);
  const groups = TOOL_CATEGORIES.map((category) => ({
    category,
    tools: toolsByCategory(category.id).filter((tool) => !tool.mandatory),
  })).filter((group) => group.tools.length > 0);
  return (
    <BlockSection
      slot="settings-visible-tools"
      label={t("settingsView.visibleTools.label")}
      description={t("settingsView.visibleTools.description")}
    >
      <div className="space-y-4">
        {groups.map(({ category, tools }) => (
          <div key={category.id} data-category={category.id} className="space-y-1">
            <h3 className="text-xs font-medium text-muted-foreground">
              {t(`toolCategories.${category.id}.label`, { defaultValue: category.label })}
            </h3>
            {tools.map((tool) => {
              const label = t(`tools.${tool.id}.label`, { defaultValue: tool.label });
              const Icon = tool.icon;
              return (
                <div key={tool.id} data-tool={tool.id} className="flex items-center justify-between gap-3 py-1">
                  <span className="flex items-center gap-2 text-sm">
                    <Icon aria-hidden="true" className="size-4 text-muted-foreground" />
                    {label}
                  </span>
                  <Switch
                    aria-label={label}
                    checked={tool_shown(tool, visibleTools)}
                    onCheckedChange={(on) => setToolVisible(tool.id, on)}
                  />
                </div>
              );
            })}
          </div>
        ))}
      </div>
    </BlockSection>
  );
}
