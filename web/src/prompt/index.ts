export {
  CAMERA_PROMPT_RESERVE,
  type CostedPresetDefinition,
  PROMPT_BYTE_LIMIT,
  type PersonalPresetText,
  type PresetCosts,
  type PresetSelection,
  type PromptBudget,
  type PromptBudgetContext,
  type ReferenceLimitProblem,
  type ReferenceLimits,
  type ReferenceType,
  effective_prompt_budget,
  personal_preset_text,
  preset_prompt_cost,
  prompt_budget,
  prompt_bytes,
  prompt_over_model_limit,
  prompt_too_long,
  read_preset_costs,
  reference_limit_problems,
} from "./budget";
export { type NextInputs, NextInputsSummary } from "./next-inputs-summary";
export { type EnhancedPrompt, type PromptModality, enhance_prompt, voice_prompt } from "./prompt-api";
export { PromptEnhancer, type PromptEnhancerProps } from "./prompt-enhancer";
export { PromptMeter } from "./prompt-meter";
export { VoicePromptButton, type VoicePromptButtonProps } from "./voice-prompt";
