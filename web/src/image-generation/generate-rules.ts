// When the generate button is off and which messages stand under it. Kept apart from the
// components so that every rule can be checked on its own.

import { REGIONAL_EDIT_MODEL_ID, STEPPED_CAMERA_MODEL_ID } from "./models";

export interface GenerateFacts {
  measuringInputs: boolean;
  measureFailed: boolean;
  modelId: string;
  regionalEdit: boolean;
  hasInputImages: boolean;
  hasBaseImage: boolean;
  serverReachable: boolean;
  galleryFolderSet: boolean;
  accountBlocked: boolean;
  referencesOverLimit: boolean;
  promptTooLong: boolean;
  promptOverModelLimit: boolean;
  maskWithoutInstruction: boolean;
  generating: boolean;
  promptBlank: boolean;
  cameraInForce: boolean;
  presetActive: boolean;
  hasMasks: boolean;
  failed: boolean;
  errorCode: string | null;
}

export type GenerateMessage =
  | "serverUnavailable"
  | "accountRequired"
  | "noGalleryFolder"
  | "referencesNotSupported"
  | "promptTooLong"
  | "promptOverModelLimit"
  | "maskNeedsInstruction"
  | "error";

// Shown above the estimate rather than under the button.
export type GenerateNote = "regionalImageRequired" | "measuringInputs" | "measureFailed";

export function generate_disabled(f: GenerateFacts): boolean {
  return (
    f.measuringInputs ||
    f.measureFailed ||
    (f.modelId === REGIONAL_EDIT_MODEL_ID && f.regionalEdit && !f.hasInputImages) ||
    (f.modelId === STEPPED_CAMERA_MODEL_ID && !f.hasBaseImage) ||
    !f.serverReachable ||
    !f.galleryFolderSet ||
    f.accountBlocked ||
    f.referencesOverLimit ||
    f.promptTooLong ||
    f.promptOverModelLimit ||
    f.maskWithoutInstruction ||
    f.generating ||
    (f.promptBlank && !f.cameraInForce && !f.presetActive && !f.hasMasks)
  );
}

export function generate_messages(f: GenerateFacts): GenerateMessage[] {
  const messages: GenerateMessage[] = [];
  if (!f.serverReachable) messages.push("serverUnavailable");
  else if (f.accountBlocked) messages.push("accountRequired");
  if (!f.galleryFolderSet) messages.push("noGalleryFolder");
  if (f.serverReachable && !f.accountBlocked) {
    if (f.referencesOverLimit) messages.push("referencesNotSupported");
    else if (f.promptTooLong) messages.push("promptTooLong");
    else if (f.promptOverModelLimit) messages.push("promptOverModelLimit");
    else if (f.maskWithoutInstruction) messages.push("maskNeedsInstruction");
  }
  if (f.serverReachable && f.failed) messages.push("error");
  return messages;
}

export function generate_notes(f: GenerateFacts): GenerateNote[] {
  const notes: GenerateNote[] = [];
  if (f.modelId === REGIONAL_EDIT_MODEL_ID && f.regionalEdit && !f.hasInputImages) notes.push("regionalImageRequired");
  if (f.measuringInputs) notes.push("measuringInputs");
  else if (f.measureFailed) notes.push("measureFailed");
  return notes;
}
