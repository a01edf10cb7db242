// When the "Generate video" button is off, which message stands under it, and when a press
// asks for confirmation first. Kept apart from the components so that each rule is checked
// on its own.

import { PROMPT_BYTE_LIMIT } from "@/prompt";
import type { JobBeat } from "./beats";

export const MAX_RUNNING_VIDEO_JOBS = 3;
export const CONFIRM_ABOVE_CREDITS = 150;

export interface VideoGenerateFacts {
  problem: string | null;
  estimate: number | null;
  promptBlank: boolean;
  useBeats: boolean;
  // The beats the job would send (null when beats are off or the model takes none).
  beats: readonly JobBeat[] | null;
  maxBeats: number | null;
  presetActive: boolean;
  galleryFolderSet: boolean;
  running: number;
  promptTooLong: boolean;
  promptOverModelLimit: boolean;
  referencesOverLimit: boolean;
  accountBlocked: boolean;
  serverReachable: boolean;
}

export type VideoGenerateMessage =
  | "serverUnavailable"
  | "accountRequired"
  | "referencesNotSupported"
  | "shotListTooLong"
  | "promptTooLong"
  | "promptOverModelLimit";

const encoder = new TextEncoder();

export function beats_too_long(facts: Pick<VideoGenerateFacts, "useBeats" | "beats" | "maxBeats">): boolean {
  if (!facts.useBeats || facts.beats === null) return false;
  if (encoder.encode(JSON.stringify(facts.beats)).length > PROMPT_BYTE_LIMIT) return true;
  return facts.maxBeats !== null && facts.beats.length > facts.maxBeats;
}

// Whether the prompt counts: with beats on the job sends the beats instead.
const promptSent = (facts: VideoGenerateFacts) => !(facts.useBeats && facts.beats !== null);

function nothing_to_generate(facts: VideoGenerateFacts): boolean {
  if (facts.presetActive) return false;
  return promptSent(facts) ? facts.promptBlank : (facts.beats?.length ?? 0) === 0;
}

export function video_generate_disabled(facts: VideoGenerateFacts): boolean {
  return (
    facts.problem !== null ||
    facts.estimate === null ||
    nothing_to_generate(facts) ||
    !facts.galleryFolderSet ||
    facts.running >= MAX_RUNNING_VIDEO_JOBS ||
    (promptSent(facts) && (facts.promptTooLong || facts.promptOverModelLimit)) ||
    beats_too_long(facts) ||
    facts.referencesOverLimit ||
    facts.accountBlocked ||
    !facts.serverReachable
  );
}

export function video_generate_message(facts: VideoGenerateFacts): VideoGenerateMessage | null {
  if (!facts.serverReachable) return "serverUnavailable";
  if (facts.accountBlocked) return "accountRequired";
  if (facts.referencesOverLimit) return "referencesNotSupported";
  if (beats_too_long(facts)) return "shotListTooLong";
  if (promptSent(facts) && facts.promptTooLong) return "promptTooLong";
  if (promptSent(facts) && facts.promptOverModelLimit) return "promptOverModelLimit";
  return null;
}

export const needs_confirmation = (estimate: number | null) => estimate !== null && estimate > CONFIRM_ABOVE_CREDITS;
