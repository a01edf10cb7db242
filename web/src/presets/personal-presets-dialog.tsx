// "My Presets": the list of the user's personal presets (switch one on, choose its modifiers,
// edit or delete it) and the editor that creates or changes one.

import { LoaderCircle, Pencil, Plus, Trash2, X } from "lucide-react";
import { type ChangeEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input, Textarea } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";
import { translateBackendError } from "@/i18n";
import { OptionToggle } from "./option-toggle";
import { usePromptDirection } from "@/shell/prompt-direction-toggle";
import {
  PERSONAL_PRESET_LIMITS,
  type PersonalPreset,
  type PersonalPresetDraft,
  type PersonalPresetKind,
  usePersonalPresetsStore,
} from "./personal-presets-store";

const KINDS: PersonalPresetKind[] = ["preset", "project_instruction"];

const SAVE_ERROR_KEYS: Record<string, string> = {
  personal_preset_invalid: "personalPresets.errors.personal_preset_invalid",
  personal_preset_limit: "personalPresets.errors.personal_preset_limit",
  personal_preset_conflict: "personalPresets.errors.personal_preset_conflict",
  personal_preset_not_found: "personalPresets.errors.personal_preset_not_found",
};

// The sentence for a failed save or delete.
export function personal_preset_error_text(code: string | null, t: (key: string) => string): string {
  return t((code !== null && SAVE_ERROR_KEYS[code]) || "personalPresets.errors.generic");
}

interface ModifierDraft {
  // The id of a modifier that was there before; a new one gets its id from the server.
  id?: string;
  // Keeps React's rows apart while editing.
  key: string;
  name: string;
  instruction: string;
}

interface EditorDraft {
  name: string;
  description: string;
  base_instruction: string;
  kind: PersonalPresetKind;
  modifiers: ModifierDraft[];
}

// The editor's text fields, with the catalogue keys of their labels and their lengths.
const TEXT_FIELDS: { field: "name" | "description" | "base_instruction"; label: string; max: number; rows?: number }[] = [
  { field: "name", label: "personalPresets.name", max: PERSONAL_PRESET_LIMITS.name },
  { field: "description", label: "personalPresets.optionalDescription", max: PERSONAL_PRESET_LIMITS.description },
  { field: "base_instruction", label: "personalPresets.instruction", max: PERSONAL_PRESET_LIMITS.baseInstruction, rows: 4 },
];

let nextModifierKey = 0;
const modifierKey = () => `m${++nextModifierKey}`;

function draftOf(preset: PersonalPreset | null): EditorDraft {
  if (!preset) return { name: "", description: "", base_instruction: "", kind: "preset", modifiers: [] };
  return {
    name: preset.name,
    description: preset.description,
    base_instruction: preset.base_instruction,
    kind: preset.kind,
    modifiers: preset.modifiers.map((m) => ({ id: m.id, key: modifierKey(), name: m.name, instruction: m.instruction })),
  };
}

const filled = (text: string) => text.trim() !== "";

// Save is offered once the name and the instruction are written and every modifier has both.
export function can_save_personal_preset(draft: EditorDraft): boolean {
  return filled(draft.name) && filled(draft.base_instruction) && draft.modifiers.every((m) => filled(m.name) && filled(m.instruction));
}

function sentDraft(draft: EditorDraft): PersonalPresetDraft {
  return {
    name: draft.name,
    description: draft.description,
    base_instruction: draft.base_instruction,
    kind: draft.kind,
    modifiers: draft.modifiers.map(({ id, name, instruction }) => (id ? { id, name, instruction } : { name, instruction })),
  };
}

function Editor({ preset, onDone }: { preset: PersonalPreset | null; onDone: () => void }) {
  const { t } = useTranslation();
  const dir = usePromptDirection();
  const saving = usePersonalPresetsStore((s) => s.status === "saving");
  const [draft, setDraft] = useState<EditorDraft>(() => draftOf(preset));
  const [error, setError] = useState<string | null>(null);
  const change = (fields: Partial<EditorDraft>) => setDraft((d) => ({ ...d, ...fields }));
  const changeModifier = (key: string, fields: Partial<ModifierDraft>) =>
    setDraft((d) => ({ ...d, modifiers: d.modifiers.map((m) => (m.key === key ? { ...m, ...fields } : m)) }));

  const save = async () => {
    setError(null);
    const store = usePersonalPresetsStore.getState();
    // The revision sent is the one the list holds now: after a conflict that is the latest.
    const current = preset ? (store.presets.find((p) => p.id === preset.id) ?? preset) : null;
    const ok = current ? await store.updatePreset(current, sentDraft(draft)) : await store.createPreset(sentDraft(draft));
    if (ok) onDone();
    else setError(personal_preset_error_text(usePersonalPresetsStore.getState().errorCode, t));
  };

  return (
    <form
      data-slot="personal-preset-editor"
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        if (can_save_personal_preset(draft) && !saving) void save();
      }}
    >
      {TEXT_FIELDS.map(({ field, label, max, rows }) => {
        const id = `personal-preset-${field}`;
        const props = { id, dir, maxLength: max, value: draft[field], onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => change({ [field]: e.target.value }) };
        return (
          <div key={field} className="flex flex-col gap-1">
            <Label htmlFor={id}>{t(label)}</Label>
            {rows ? <Textarea rows={rows} {...props} /> : <Input {...props} />}
          </div>
        );
      })}
      <fieldset className="flex flex-col gap-1">
        <legend className="mb-1 text-sm font-medium">{t("personalPresetPhase2.behavior")}</legend>
        {KINDS.map((kind) => (
          <label key={kind} className="flex items-start gap-2 text-sm">
            <input type="radio" name="personal-preset-kind" className="mt-1" value={kind} checked={draft.kind === kind} onChange={() => change({ kind })} />
            <span className="flex flex-col">
              <span>{t(`personalPresetPhase2.kinds.${kind}`)}</span>
              <span className="text-xs text-muted-foreground">{t(`personalPresetPhase2.kindHelp.${kind}`)}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <div className="flex flex-col gap-2" data-slot="personal-preset-modifiers">
        <div>
          <p className="text-sm font-medium">{t("personalPresetPhase2.modifiers")}</p>
          <p className="text-xs text-muted-foreground">{t("personalPresetPhase2.modifiersHelp")}</p>
        </div>
        {draft.modifiers.map((modifier, index) => (
          <div key={modifier.key} data-modifier={index} className="flex items-start gap-2 rounded-md border p-2">
            <div className="flex flex-1 flex-col gap-1">
              <Input
                aria-label={t("personalPresetPhase2.modifierName")}
                placeholder={t("personalPresetPhase2.modifierName")}
                dir={dir}
                maxLength={PERSONAL_PRESET_LIMITS.modifierName}
                value={modifier.name}
                onChange={(e) => changeModifier(modifier.key, { name: e.target.value })}
              />
              <Textarea
                aria-label={t("personalPresetPhase2.modifierInstruction")}
                placeholder={t("personalPresetPhase2.modifierInstruction")}
                dir={dir}
                rows={2}
                maxLength={PERSONAL_PRESET_LIMITS.modifierInstruction}
                value={modifier.instruction}
                onChange={(e) => changeModifier(modifier.key, { instruction: e.target.value })}
              />
            </div>
            <Button
              type="button"
              variant="ghost"
              size="icon-sm"
              aria-label={t("presetLibrary.removeChip", { label: modifier.name.trim() || t("personalPresetPhase2.modifierName") })}
              onClick={() => setDraft((d) => ({ ...d, modifiers: d.modifiers.filter((m) => m.key !== modifier.key) }))}
            >
              <X aria-hidden />
            </Button>
          </div>
        ))}
        <Button
          type="button"
          size="sm"
          variant="outline"
          className="self-start"
          disabled={draft.modifiers.length >= PERSONAL_PRESET_LIMITS.modifiers}
          onClick={() => setDraft((d) => ({ ...d, modifiers: [...d.modifiers, { key: modifierKey(), name: "", instruction: "" }] }))}
        >
          <Plus aria-hidden />
          {t("personalPresetPhase2.addModifier")}
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">{t("personalPresets.serverSaved")}</p>
      {error && (
        <p role="alert" data-slot="personal-preset-error" className="text-sm text-destructive">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <Button type="button" variant="outline" onClick={onDone}>
          {t("personalPresets.cancel")}
        </Button>
        <Button type="submit" disabled={!can_save_personal_preset(draft) || saving}>
          {saving && <LoaderCircle className="animate-spin" aria-hidden />}
          {t("personalPresets.save")}
        </Button>
      </div>
    </form>
  );
}

function PresetRow({ preset, onEdit, onError }: { preset: PersonalPreset; onEdit: () => void; onError: (text: string | null) => void }) {
  const { t } = useTranslation();
  const saving = usePersonalPresetsStore((s) => s.status === "saving");
  const active = usePersonalPresetsStore((s) => s.activeIds.includes(preset.id));
  const activeModifiers = usePersonalPresetsStore((s) => s.activeModifierIds[preset.id]);
  const store = usePersonalPresetsStore.getState;
  const switchId = `personal-preset-${preset.id}`;
  const remove = async () => {
    onError(null);
    if (!(await store().deletePreset(preset.id))) onError(personal_preset_error_text(store().errorCode, t));
  };
  return (
    <li data-personal-preset={preset.id} data-active={active} className="flex flex-col gap-2 rounded-lg border p-2">
      <div className="flex items-start gap-2">
        <Switch id={switchId} className="mt-0.5" checked={active} onCheckedChange={(on) => store().toggleActive(preset.id, on)} />
        <label htmlFor={switchId} className="flex min-w-0 flex-1 flex-col">
          <span className="truncate font-medium" data-slot="name">
            {preset.name}
          </span>
          {preset.description !== "" && <span className="text-xs text-muted-foreground">{preset.description}</span>}
          <span className="text-xs text-muted-foreground" data-slot="kind">
            {t(`personalPresetPhase2.kinds.${preset.kind}`)}
          </span>
        </label>
        <Button variant="ghost" size="icon-sm" disabled={saving} aria-label={t("personalPresets.edit", { name: preset.name })} title={t("personalPresets.edit", { name: preset.name })} onClick={onEdit}>
          <Pencil aria-hidden />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          disabled={saving}
          aria-label={t("personalPresets.delete", { name: preset.name })}
          title={t("personalPresets.delete", { name: preset.name })}
          onClick={() => void remove()}
        >
          <Trash2 aria-hidden />
        </Button>
      </div>
      {active && preset.modifiers.length > 0 && (
        <div className="flex flex-wrap gap-1 ps-10">
          {preset.modifiers.map((modifier) => (
            <OptionToggle
              key={modifier.id}
              id={modifier.id}
              label={modifier.name}
              pressed={activeModifiers?.includes(modifier.id) ?? false}
              onPressedChange={(on) => store().toggleModifier(preset.id, modifier.id, on)}
            />
          ))}
        </div>
      )}
    </li>
  );
}

function List({ onEdit }: { onEdit: (preset: PersonalPreset | null) => void }) {
  const { t } = useTranslation();
  const presets = usePersonalPresetsStore((s) => s.presets);
  const status = usePersonalPresetsStore((s) => s.status);
  const errorCode = usePersonalPresetsStore((s) => s.errorCode);
  const [rowError, setRowError] = useState<string | null>(null);
  const loadFailed = status === "error" && presets.length === 0 && rowError === null;
  return (
    <div data-slot="personal-preset-list" className="flex flex-col gap-3">
      <Button size="sm" className="self-start" disabled={presets.length >= PERSONAL_PRESET_LIMITS.presets} onClick={() => onEdit(null)}>
        <Plus aria-hidden />
        {t("personalPresets.create")}
      </Button>
      {status === "loading" && <LoaderCircle data-slot="spinner" className="size-5 animate-spin self-center text-muted-foreground" aria-hidden />}
      {loadFailed && (
        <div role="alert" className="flex flex-col items-start gap-2 text-sm">
          <p className="text-destructive">{translateBackendError(errorCode, t, t("personalPresets.errors.generic"))}</p>
          <Button size="sm" variant="outline" onClick={() => void usePersonalPresetsStore.getState().fetchAll()}>
            {t("personalPresetLoader.retry")}
          </Button>
        </div>
      )}
      {rowError && (
        <p role="alert" className="text-sm text-destructive">
          {rowError}
        </p>
      )}
      {presets.length === 0 && status !== "loading" && !loadFailed && <p className="text-sm text-muted-foreground">{t("personalPresets.empty")}</p>}
      {presets.length > 0 && (
        <ul className="flex max-h-[50vh] flex-col gap-2 overflow-y-auto">
          {presets.map((preset) => (
            <PresetRow key={preset.id} preset={preset} onEdit={() => onEdit(preset)} onError={setRowError} />
          ))}
        </ul>
      )}
    </div>
  );
}

export function PersonalPresetsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { t } = useTranslation();
  // null: the list; "new": the editor of a new preset; else the preset being edited.
  const [editing, setEditing] = useState<PersonalPreset | "new" | null>(null);
  const changeOpen = (next: boolean) => {
    if (!next) setEditing(null);
    onOpenChange(next);
  };
  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <DialogContent data-dialog="personal-presets" className="max-h-[90vh] overflow-y-auto sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>{t("personalPresets.title")}</DialogTitle>
          <DialogDescription>{t("personalPresets.description")}</DialogDescription>
        </DialogHeader>
        {editing === null ? (
          <List onEdit={(preset) => setEditing(preset ?? "new")} />
        ) : (
          <Editor key={editing === "new" ? "new" : editing.id} preset={editing === "new" ? null : editing} onDone={() => setEditing(null)} />
        )}
      </DialogContent>
    </Dialog>
  );
}
