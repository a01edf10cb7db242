// The user's personal presets: their own instruction texts with optional modifiers, kept in the
// account on the API server ("/v1/me/presets") and switched on here for the next generations.
// Held in memory only: the list is fetched when the account connects and dropped when it
// disconnects.

import { create } from "zustand";
import { api_fetch, read_api_error, read_json } from "@/account";

export const PERSONAL_PRESETS_PATH = "/v1/me/presets";
export const PERSONAL_PRESETS_FETCH_TIMEOUT_MS = 15_000;

// What the editor lets the user write, and how many presets an account may hold.
export const PERSONAL_PRESET_LIMITS = {
  name: 120,
  description: 500,
  baseInstruction: 8_000,
  modifierName: 80,
  modifierInstruction: 2_000,
  modifiers: 12,
  presets: 50,
} as const;

export type PersonalPresetKind = "preset" | "project_instruction";

export interface PersonalPresetModifier {
  id: string;
  name: string;
  instruction: string;
}

export interface PersonalPreset {
  id: string;
  name: string;
  description: string;
  base_instruction: string;
  kind: PersonalPresetKind;
  modifiers: PersonalPresetModifier[];
  revision: unknown;
}

// What the editor sends; a modifier that was there before keeps its id.
export interface PersonalPresetDraft {
  name: string;
  description: string;
  base_instruction: string;
  kind: PersonalPresetKind;
  modifiers: { id?: string; name: string; instruction: string }[];
}

export type PersonalPresetsStatus = "idle" | "loading" | "ready" | "saving" | "error";

export interface PersonalPresetSelectionField {
  preset_id: string;
  modifier_ids: string[];
}

export interface PersonalPresetsState {
  presets: PersonalPreset[];
  activeIds: string[];
  activeModifierIds: Record<string, string[]>;
  status: PersonalPresetsStatus;
  errorCode: string | null;
  fetchAll: () => Promise<void>;
  createPreset: (draft: PersonalPresetDraft) => Promise<boolean>;
  updatePreset: (preset: PersonalPreset, draft: PersonalPresetDraft) => Promise<boolean>;
  deletePreset: (id: string) => Promise<boolean>;
  toggleActive: (id: string, on: boolean) => void;
  toggleModifier: (presetId: string, modifierId: string, on: boolean) => void;
  clearActive: () => void;
  clearAll: () => void;
}

const NETWORK_ERROR = "network_error";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : "");

// A server record as the interface reads it: a kind other than the two is a "preset", a
// missing modifier list is empty; a record without an id is no preset.
export function normalize_personal_preset(raw: unknown): PersonalPreset | null {
  if (!isObject(raw) || typeof raw.id !== "string" || raw.id === "") return null;
  const modifiers = Array.isArray(raw.modifiers) ? raw.modifiers : [];
  return {
    id: raw.id,
    name: text(raw.name),
    description: text(raw.description),
    base_instruction: text(raw.base_instruction),
    kind: raw.kind === "project_instruction" ? "project_instruction" : "preset",
    modifiers: modifiers
      .filter((m): m is Json => isObject(m) && typeof m.id === "string" && m.id !== "")
      .map((m) => ({ id: m.id as string, name: text(m.name), instruction: text(m.instruction) })),
    revision: raw.revision,
  };
}

// The path of one preset; the id is the server's and is escaped, so that no id can point the
// request (and the key it carries) at another endpoint.
export const personal_preset_path = (id: string) => `${PERSONAL_PRESETS_PATH}/${encodeURIComponent(id)}`;

// The active modifier ids of each active preset, keeping only those that still exist.
function pruned(presets: readonly PersonalPreset[], activeIds: readonly string[], activeModifierIds: Record<string, string[]>) {
  const byId = new Map(presets.map((p) => [p.id, p]));
  const ids = activeIds.filter((id) => byId.has(id));
  const modifiers: Record<string, string[]> = {};
  for (const [presetId, list] of Object.entries(activeModifierIds)) {
    const preset = byId.get(presetId);
    if (!preset) continue;
    const known = new Set(preset.modifiers.map((m) => m.id));
    const kept = list.filter((id) => known.has(id));
    if (kept.length > 0) modifiers[presetId] = kept;
  }
  return { activeIds: ids, activeModifierIds: modifiers };
}

// The code of a refused request, or null when the server gave none.
async function refusalCode(response: Response): Promise<string | null> {
  return (await read_api_error(response)).code ?? null;
}

// The preset a create or update answers: the record itself, or wrapped as {preset}.
async function answeredPreset(response: Response): Promise<PersonalPreset | null> {
  const body = await read_json(response);
  return normalize_personal_preset(isObject(body) && isObject(body.preset) ? body.preset : body);
}

const jsonInit = (method: string, body: unknown): RequestInit => ({
  method,
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify(body),
});

// The one list request running, which a second `fetchAll` waits for.
let fetching: Promise<void> | null = null;

export const usePersonalPresetsStore = create<PersonalPresetsState>()((set, get) => {
  const fail = (code: string | null) => set({ status: "error", errorCode: code });

  // Sends a create or an update; the answered preset, or null after recording the failure.
  const save = async (path: string, init: RequestInit): Promise<{ preset: PersonalPreset } | { status: number | null }> => {
    set({ status: "saving", errorCode: null });
    let response: Response;
    try {
      response = await api_fetch(path, init);
    } catch {
      fail(NETWORK_ERROR);
      return { status: null };
    }
    if (!response.ok) {
      fail(await refusalCode(response));
      return { status: response.status };
    }
    const preset = await answeredPreset(response).catch(() => null);
    if (!preset) {
      fail("server_error");
      return { status: response.status };
    }
    return { preset };
  };

  const fetchOnce = async () => {
    set({ status: "loading", errorCode: null });
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PERSONAL_PRESETS_FETCH_TIMEOUT_MS);
    try {
      const response = await api_fetch(PERSONAL_PRESETS_PATH, { signal: abort.signal });
      if (!response.ok) {
        fail(await refusalCode(response));
        return;
      }
      const body = await read_json(response);
      const records = isObject(body) && Array.isArray(body.presets) ? body.presets : [];
      const presets = records.map(normalize_personal_preset).filter((p): p is PersonalPreset => p !== null);
      const { activeIds, activeModifierIds } = get();
      set({ presets, ...pruned(presets, activeIds, activeModifierIds), status: "ready" });
    } catch {
      fail(NETWORK_ERROR);
    } finally {
      clearTimeout(timer);
    }
  };

  return {
    presets: [],
    activeIds: [],
    activeModifierIds: {},
    status: "idle",
    errorCode: null,

    fetchAll: () => {
      if (fetching === null) {
        fetching = fetchOnce().finally(() => {
          fetching = null;
        });
      }
      return fetching;
    },

    createPreset: async (draft) => {
      const answer = await save(PERSONAL_PRESETS_PATH, jsonInit("POST", draft));
      if (!("preset" in answer)) return false;
      set((s) => ({ presets: [answer.preset, ...s.presets.filter((p) => p.id !== answer.preset.id)], status: "ready" }));
      return true;
    },

    updatePreset: async (preset, draft) => {
      const answer = await save(personal_preset_path(preset.id), jsonInit("PATCH", { ...draft, revision: preset.revision }));
      if (!("preset" in answer)) {
        if (answer.status === 409) {
          // Another device changed it: load what is there now, and keep saying why the save
          // did not happen.
          const code = get().errorCode ?? "personal_preset_conflict";
          await get().fetchAll();
          if (get().status === "ready") set({ errorCode: code });
        }
        return false;
      }
      set((s) => {
        const presets = s.presets.map((p) => (p.id === preset.id ? answer.preset : p));
        return { presets, ...pruned(presets, s.activeIds, s.activeModifierIds), status: "ready" };
      });
      return true;
    },

    deletePreset: async (id) => {
      set({ status: "saving", errorCode: null });
      let response: Response;
      try {
        response = await api_fetch(personal_preset_path(id), { method: "DELETE" });
      } catch {
        fail(NETWORK_ERROR);
        return false;
      }
      if (!response.ok) {
        fail(await refusalCode(response));
        return false;
      }
      await response.body?.cancel().catch(() => undefined);
      set((s) => {
        const { [id]: _removed, ...activeModifierIds } = s.activeModifierIds;
        return {
          presets: s.presets.filter((p) => p.id !== id),
          activeIds: s.activeIds.filter((active) => active !== id),
          activeModifierIds,
          status: "ready",
        };
      });
      return true;
    },

    toggleActive: (id, on) =>
      set((s) => {
        const active = s.activeIds.includes(id);
        if (on === active) return {};
        return { activeIds: on ? [...s.activeIds, id] : s.activeIds.filter((a) => a !== id) };
      }),

    toggleModifier: (presetId, modifierId, on) =>
      set((s) => {
        const current = s.activeModifierIds[presetId] ?? [];
        if (on === current.includes(modifierId)) return {};
        const next = on ? [...current, modifierId] : current.filter((m) => m !== modifierId);
        return { activeModifierIds: { ...s.activeModifierIds, [presetId]: next } };
      }),

    clearActive: () => set({ activeIds: [], activeModifierIds: {} }),

    clearAll: () => set({ presets: [], activeIds: [], activeModifierIds: {}, status: "idle", errorCode: null }),
  };
});

type SelectionSource = Pick<PersonalPresetsState, "presets" | "activeIds" | "activeModifierIds">;

// The active presets that exist, in the order they were switched on, each with its active
// modifiers in the preset's own order.
function activeEntries(state: SelectionSource): { preset: PersonalPreset; modifiers: PersonalPresetModifier[] }[] {
  const byId = new Map(state.presets.map((p) => [p.id, p]));
  return state.activeIds.flatMap((id) => {
    const preset = byId.get(id);
    if (!preset) return [];
    const on = new Set(state.activeModifierIds[id] ?? []);
    return [{ preset, modifiers: preset.modifiers.filter((m) => on.has(m.id)) }];
  });
}

// The field `personal_preset_selections` of a job: every active preset with its active modifiers.
export function personal_preset_selections(state: SelectionSource): PersonalPresetSelectionField[] {
  return activeEntries(state).map(({ preset, modifiers }) => ({ preset_id: preset.id, modifier_ids: modifiers.map((m) => m.id) }));
}

// The instruction texts the active personal presets add to a job: for each active preset its
// base instruction, then the instructions of its active modifiers.
export interface ActivePersonalInstruction {
  presetId: string;
  baseInstruction: string;
  modifierInstructions: string[];
}

export function active_personal_instructions(state: SelectionSource): ActivePersonalInstruction[] {
  return activeEntries(state).map(({ preset, modifiers }) => ({
    presetId: preset.id,
    baseInstruction: preset.base_instruction,
    modifierInstructions: modifiers.map((m) => m.instruction),
  }));
}
