// How long a prompt may be. Every prompt is held to 7,680 bytes of UTF-8; a model may also set
// a budget in characters, from which the text the server adds (catalogue presets, personal
// presets, the camera description) and a safety reserve are taken first. The meter and the
// generate buttons of every generation view read the same result.

export const PROMPT_BYTE_LIMIT = 7_680;
export const PROMPT_RESERVE_CHARACTERS = 400;
// What the camera description may take when the camera is in force on an image job.
export const CAMERA_PROMPT_RESERVE = 900;

const encoder = new TextEncoder();

export function prompt_bytes(text: string): number {
  return encoder.encode(text).length;
}

export function prompt_too_long(text: string): boolean {
  return prompt_bytes(text) > PROMPT_BYTE_LIMIT;
}

// The characters the server adds for the catalogue presets, as the pricing catalogue gives
// them (`preset_costs`).
export interface PresetCosts {
  header: number;
  lineOverhead: number;
  promptJoin: number;
  presets: Record<string, { base: number; options: Record<string, number> }>;
}

const finite = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The catalogue's raw `preset_costs`; null when it is missing or not an object.
export function read_preset_costs(raw: unknown): PresetCosts | null {
  if (!isRecord(raw)) return null;
  const presets: PresetCosts["presets"] = {};
  if (isRecord(raw.presets)) {
    for (const [id, entry] of Object.entries(raw.presets)) {
      if (!isRecord(entry)) continue;
      const options: Record<string, number> = {};
      if (isRecord(entry.options)) {
        for (const [key, cost] of Object.entries(entry.options)) options[key] = finite(cost);
      }
      presets[id] = { base: finite(entry.base), options };
    }
  }
  return { header: finite(raw.header), lineOverhead: finite(raw.line_overhead), promptJoin: finite(raw.prompt_join), presets };
}

// What a preset definition contributes to the cost: its axes and their defaults.
export interface CostedPresetDefinition {
  id: string;
  axes: readonly { id: string; defaults: readonly string[] }[];
}

export interface PresetSelection {
  presetId: string;
  axes: Readonly<Record<string, readonly string[]>>;
}

// The hidden characters of the active catalogue presets: each selection with a cost entry
// counts its positive base and, for every axis of its definition and of the selection, the
// chosen options (the selection's, else the axis defaults) that have a cost. Each counted part
// is one line of the server's preset block.
export function preset_prompt_cost(
  costs: PresetCosts | null | undefined,
  definitions: readonly CostedPresetDefinition[],
  selections: readonly PresetSelection[],
): number {
  if (!costs || selections.length === 0) return 0;
  let lines = 0;
  let sum = 0;
  for (const selection of selections) {
    const entry = costs.presets[selection.presetId];
    if (!entry) continue;
    if (entry.base > 0) {
      sum += entry.base;
      lines += 1;
    }
    const definition = definitions.find((preset) => preset.id === selection.presetId);
    const axisIds = new Set<string>([...(definition?.axes.map((axis) => axis.id) ?? []), ...Object.keys(selection.axes)]);
    for (const axisId of axisIds) {
      const chosen = selection.axes[axisId] ?? definition?.axes.find((axis) => axis.id === axisId)?.defaults ?? [];
      for (const option of chosen) {
        const cost = entry.options[`${axisId}:${option}`];
        if (cost === undefined) continue;
        sum += cost;
        lines += 1;
      }
    }
  }
  if (lines === 0) return 0;
  return costs.header + sum + lines * costs.lineOverhead + costs.promptJoin;
}

// An active personal preset as the server expands it: its instruction and those of its
// active modifiers.
export interface PersonalPresetText {
  baseInstruction: string;
  modifierInstructions: readonly string[];
}

// The personal presets' hidden text: every instruction joined by two line breaks.
export function personal_preset_text(presets: readonly PersonalPresetText[]): string {
  return presets.flatMap((preset) => [preset.baseInstruction, ...preset.modifierInstructions]).join("\n\n");
}

// The characters the user's prompt may use once hidden text is counted; the budget itself
// when the model sets none.
export function effective_prompt_budget(budget: number | undefined, hidden: number): number | undefined {
  if (budget === undefined || !(budget > 0)) return budget;
  return Math.max(1, budget - hidden - PROMPT_RESERVE_CHARACTERS);
}

export interface PromptBudget {
  used: number;
  limit: number;
  unit: "bytes" | "characters";
  over: boolean;
  visible: boolean;
}

// Everything besides the prompt that decides its budget.
export interface PromptBudgetContext {
  presetCosts?: PresetCosts | null;
  // The image or the video preset definitions, as the modality asks.
  definitions?: readonly CostedPresetDefinition[];
  selections?: readonly PresetSelection[];
  personalPresets?: readonly PersonalPresetText[];
  // Only an image job reserves room for the camera description.
  cameraInForce?: boolean;
}

export function prompt_hidden_characters(modality: "image" | "video", context: PromptBudgetContext): number {
  const presets = preset_prompt_cost(context.presetCosts, context.definitions ?? [], context.selections ?? []);
  const personal = [...personal_preset_text(context.personalPresets ?? [])].length;
  const camera = modality === "image" && context.cameraInForce ? CAMERA_PROMPT_RESERVE : 0;
  return presets + personal + camera;
}

// The prompt measured against its budget: in characters when the model sets a budget and the
// prompt's share of it is at least its share of the byte limit, else in bytes. The meter shows
// from half of the limit in force.
export function prompt_budget(
  prompt: string,
  modelBudget: number | undefined,
  modality: "image" | "video",
  context: PromptBudgetContext = {},
): PromptBudget {
  const bytes = prompt_bytes(prompt);
  const byBytes: PromptBudget = {
    used: bytes,
    limit: PROMPT_BYTE_LIMIT,
    unit: "bytes",
    over: bytes > PROMPT_BYTE_LIMIT,
    visible: bytes >= PROMPT_BYTE_LIMIT / 2,
  };
  const effective = effective_prompt_budget(modelBudget, prompt_hidden_characters(modality, context));
  if (effective === undefined || !(effective > 0)) return byBytes;
  const characters = [...prompt].length;
  if (characters / effective < bytes / PROMPT_BYTE_LIMIT) return byBytes;
  return { used: characters, limit: effective, unit: "characters", over: characters > effective, visible: characters >= effective / 2 };
}

export function prompt_over_model_limit(budget: PromptBudget): boolean {
  return budget.over && budget.unit === "characters";
}

export type ReferenceType = "object" | "character" | "style";

export interface ReferenceLimits {
  maxObjectReferences: number;
  maxCharacterReferences: number;
  maxStyleReferences: number;
  maxTotalReferences: number;
}

export interface ReferenceLimitProblem {
  apiType: ReferenceType | "total";
  count: number;
  max: number;
}

export function reference_limit_problems(counts: Record<ReferenceType, number>, limits: ReferenceLimits): ReferenceLimitProblem[] {
  const problems: ReferenceLimitProblem[] = [];
  const check = (apiType: ReferenceLimitProblem["apiType"], count: number, max: number) => {
    if (count > max) problems.push({ apiType, count, max });
  };
  check("object", counts.object, limits.maxObjectReferences);
  check("character", counts.character, limits.maxCharacterReferences);
  check("style", counts.style, limits.maxStyleReferences);
  check("total", counts.object + counts.character + counts.style, limits.maxTotalReferences);
  return problems;
}
