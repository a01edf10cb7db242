// The workspace reset: every tool store drops what the user was working on, as if the program
// had been restarted, while the settings stay. The tool stores take part in this order, each
// feature putting its step at its place:
//   1 camera angle reset, 2 video upscale back to its initial values, 3 image generation
//   session, 4 personal presets clearActive, 5 video generation session, 6 discard of a
//   conformed video upload (not awaited), 7 video edit reset, 8 image viewer session,
//   9 comparison workspace reset, 10 3D viewer model cleared, 11 local tool files resetAll,
//   12 lightbox close.
// Then the unseen-video dot is cleared and the reset epoch counted up, which mounts every
// keyed view afresh. The shown view does not change.

import { useLightboxStore } from "@/notifications";
import { useNavigationStore } from "@/state/navigation-store";

export const TOOL_STORE_RESETS: readonly (() => void)[] = [() => useLightboxStore.getState().close()];

export function runSessionReset(steps: readonly (() => void)[]): void {
  for (const step of steps) step();
  const navigation = useNavigationStore.getState();
  navigation.setVideoResultUnseen(false);
  navigation.bumpSessionResetEpoch();
}

export function resetSession(): void {
  runSessionReset(TOOL_STORE_RESETS);
}
