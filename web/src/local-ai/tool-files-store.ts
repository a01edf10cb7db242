// The image each local tool has open and its result, kept in memory while the user moves
// between views, until the workspace is reset or the program ends.

import { create } from "zustand";
import { TOOL_VIEW_IDS, type ToolViewId } from "./tool-table";

export interface ToolFiles {
  sourceFile: File | null;
  resultFile: File | null;
}

export interface ToolFilesState {
  files: Readonly<Record<ToolViewId, ToolFiles>>;
  // A new source clears the tool's result.
  setSourceFile: (viewId: ToolViewId, file: File | null) => void;
  setResultFile: (viewId: ToolViewId, file: File | null) => void;
  resetTool: (viewId: ToolViewId) => void;
  resetAll: () => void;
}

const EMPTY: ToolFiles = Object.freeze({ sourceFile: null, resultFile: null });

const emptyFiles = () => Object.fromEntries(TOOL_VIEW_IDS.map((id) => [id, EMPTY])) as Record<ToolViewId, ToolFiles>;

export const useToolFilesStore = create<ToolFilesState>()((set) => {
  const change = (viewId: ToolViewId, next: (files: ToolFiles) => ToolFiles) =>
    set((s) => ({ files: { ...s.files, [viewId]: next(s.files[viewId]) } }));
  return {
    files: emptyFiles(),
    setSourceFile: (viewId, sourceFile) => change(viewId, () => ({ sourceFile, resultFile: null })),
    setResultFile: (viewId, resultFile) => change(viewId, (files) => ({ ...files, resultFile })),
    resetTool: (viewId) => change(viewId, () => EMPTY),
    resetAll: () => set({ files: emptyFiles() }),
  };
});

export function useToolFiles(viewId: ToolViewId): ToolFiles {
  return useToolFilesStore((s) => s.files[viewId]);
}
