// Where a local tool runs: on this computer, or on a server model of the same tool. The choice
// is the tool's entry in `toolCloudModels`; it counts only while the pricing catalogue lists a
// model of that id for the tool, so a stale id (or a catalogue not loaded yet) runs locally.
// The cloud parameters live with the view instance and start empty each time it opens.

import { useState } from "react";
import { useAccountRequiredStore } from "@/notifications";
import { useSettingsStore } from "@/state/settings-store";
import { type CloudModel, useCloudModels, useCloudSeam } from "./cloud-seam";

export type EngineMode = "local" | "cloud";

export interface ToolEngine {
  mode: EngineMode;
  runningInCloud: boolean;
  cloudModelId: string | null;
  cloudModels: CloudModel[];
  cloudModel: CloudModel | undefined;
  params: Readonly<Record<string, string>>;
  setParam: (id: string, value: string) => void;
  setMode: (mode: EngineMode) => void;
  selectCloudModel: (id: string) => void;
  needsAccount: boolean;
}

const NO_PARAMS: Readonly<Record<string, string>> = Object.freeze({});

export function useToolEngine(tool: string): ToolEngine {
  const seam = useCloudSeam();
  const cloudModels = useCloudModels(tool);
  const storedId = useSettingsStore((s) => s.toolCloudModels[tool] ?? null);
  const setToolCloudModel = useSettingsStore((s) => s.setToolCloudModel);
  const accountRequired = useAccountRequiredStore((s) => s.accountRequired);
  const accountStatus = seam.useAccountStatus();
  const [params, setParams] = useState<Readonly<Record<string, string>>>(NO_PARAMS);

  const cloudModel = storedId === null ? undefined : cloudModels.find((model) => model.id === storedId);
  const runningInCloud = cloudModel !== undefined;

  const selectCloudModel = (id: string) => {
    setToolCloudModel(tool, id);
    setParams(NO_PARAMS);
  };

  return {
    mode: runningInCloud ? "cloud" : "local",
    runningInCloud,
    cloudModelId: cloudModel?.id ?? null,
    cloudModels,
    cloudModel,
    params,
    setParam: (id, value) => setParams((current) => ({ ...current, [id]: value })),
    setMode: (mode) => {
      if (mode === "cloud") {
        const first = cloudModels[0];
        if (first) selectCloudModel(first.id);
        return;
      }
      setToolCloudModel(tool, null);
      setParams(NO_PARAMS);
    },
    selectCloudModel,
    needsAccount: runningInCloud && accountRequired && accountStatus !== "connected",
  };
}
