// The audio models of one task, as the view keeps them: fetched when it opens, every minute,
// when the window gains the focus and when the account changes; the task's fallback models
// whenever a fetch fails, which also marks the list as not from the server.

import { useEffect, useState } from "react";
import { FALLBACK_AUDIO_MODELS } from "./audio-models.fallback";
import { type AudioModel, type AudioTask, fetch_audio_models, models_for_task } from "./audio-models";

export const AUDIO_MODELS_REFRESH_MS = 60_000;

export interface AudioModelList {
  models: AudioModel[];
  fromServer: boolean;
}

export function useAudioModels(task: AudioTask, account: unknown): AudioModelList {
  const [list, setList] = useState<AudioModelList>(() => ({ models: models_for_task(FALLBACK_AUDIO_MODELS, task), fromServer: false }));

  useEffect(() => {
    let live = true;
    // Only the latest fetch may set the list: an earlier one that answers later is stale.
    let latest = 0;
    const load = () => {
      const request = ++latest;
      fetch_audio_models().then(
        (models) => {
          if (live && request === latest) setList({ models: models_for_task(models, task), fromServer: true });
        },
        (error: unknown) => {
          console.error("Could not fetch the audio models", error);
          if (live && request === latest) setList({ models: models_for_task(FALLBACK_AUDIO_MODELS, task), fromServer: false });
        },
      );
    };
    load();
    const timer = setInterval(load, AUDIO_MODELS_REFRESH_MS);
    window.addEventListener("focus", load);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", load);
    };
  }, [task, account]);

  return list;
}
