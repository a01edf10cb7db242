// The frame every local image tool view fills: the processor notice when the tool cannot run
// here, else the main area (the model gate around the before/after frame or the drop zone,
// with the veil of a running job and the failure text) and the side panel on the end side
// (name, description, engine toggle, model choice, the controls that need a source and those
// that need a result). What runs, and how, is the view's.

import { type CSSProperties, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent } from "@/components/ui/collapsible";
import { ImageDropZone } from "@/paste";
import { CloudModelPicker, CloudParametersForm, ToolEngineToggle } from "./tool-engine-controls";
import { CpuUnsupportedPanel, useCpuStatus } from "./cpu-status";
import { type CompareMode, ImageCompare } from "./image-compare";
import { Spinner } from "./spinner";
import type { EngineMode, ToolEngine } from "./tool-engine";
import { tool_failure_text } from "./tool-io";
import { useObjectUrl } from "./use-object-url";

export interface ToolRunOptions {
  // The view's own text for a failure without a text of its own.
  fallback: string;
  // The context of the app log line, naming the task and the model.
  logContext: string;
}

export interface ToolRun {
  running: boolean;
  failure: string | null;
  clearFailure: () => void;
  // Runs the task with the running flag set and the failure text cleared. Resolves with the
  // task's answer, or undefined when it failed (the failure text is then set and logged) or
  // when the view closed meanwhile (the answer is dropped).
  run: <T>(task: () => Promise<T>, options: ToolRunOptions) => Promise<T | undefined>;
}

export function useToolRun(): ToolRun {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(
    async <T,>(task: () => Promise<T>, { fallback, logContext }: ToolRunOptions): Promise<T | undefined> => {
      setRunning(true);
      setFailure(null);
      try {
        const answer = await task();
        return mounted.current ? answer : undefined;
      } catch (error) {
        const text = tool_failure_text(error, t, fallback, logContext);
        if (mounted.current) setFailure(text);
        return undefined;
      } finally {
        if (mounted.current) setRunning(false);
      }
    },
    [t],
  );
  const clearFailure = useCallback(() => setFailure(null), []);
  return { running, failure, clearFailure, run };
}

export interface LocalToolLayoutProps {
  engine: ToolEngine;
  // The cloud tool id, for the toggle and the picker.
  tool: string;
  title: string;
  description: string;
  // Wraps the main area's content: the view's model gate, bypassed in cloud mode.
  gate?: (content: ReactNode) => ReactNode;
  source: File | null;
  // A new source was chosen; the view stores it (clearing its result) and clears its failure.
  onSourceChosen: (file: File) => void;
  // The after image of the default frame.
  result?: File | null;
  afterLabel?: string;
  frameMode?: CompareMode;
  onFrameModeChange?: (mode: CompareMode) => void;
  frameBodyClassName?: string;
  frameBodyStyle?: CSSProperties;
  // Replaces the default before/after frame while a source is open.
  frame?: ReactNode;
  // Under the frame (a note on the source, for example).
  belowFrame?: ReactNode;
  running: boolean;
  // Shown on the veil while running.
  progressText?: ReactNode;
  failure: string | null;
  // Called after the engine mode or the cloud model changed; the view clears its result and
  // its failure text.
  onEngineChange: () => void;
  // The source's size for the credit estimate.
  inputMegapixels?: number;
  // A heading over the model choice ("Model").
  modelHeading?: string;
  // The model choice in local mode.
  localChoice?: ReactNode;
  // Further side-panel controls under the model choice (the cloud prompt, for example).
  afterModelChoice?: ReactNode;
  // Opens only while a source exists: the run button and what goes with it.
  sourceControls?: ReactNode;
  // Opens only while a result exists: the export controls.
  resultControls?: ReactNode;
  hasResult?: boolean;
}

export function LocalToolLayout(props: LocalToolLayoutProps) {
  const { t } = useTranslation();
  const { engine, tool, running, onEngineChange } = props;
  const cpu = useCpuStatus();
  const localUnavailable = cpu !== null && !cpu.supported;

  const changeMode = (mode: EngineMode) => {
    engine.setMode(mode);
    onEngineChange();
  };
  const selectModel = (id: string) => {
    engine.selectCloudModel(id);
    onEngineChange();
  };

  if (cpu && !cpu.supported && !engine.runningInCloud) {
    return (
      <CpuUnsupportedPanel
        status={cpu}
        {...(engine.cloudModels.length > 0 ? { onUseCloud: () => changeMode("cloud") } : {})}
      />
    );
  }

  const hasResult = props.hasResult ?? Boolean(props.result);
  const gate = props.gate ?? ((content: ReactNode) => content);

  return (
    <div data-slot="local-tool-layout" className="flex h-full min-h-0 flex-1 overflow-hidden">
      <main className="flex min-w-0 flex-1 flex-col p-4">
        {gate(
          props.source ? (
            <ToolFrame {...props} />
          ) : (
            <ImageDropZone
              label={t("common.openAnImage")}
              isDefaultPasteTarget
              onFilesSelected={(files) => files[0] && props.onSourceChosen(files[0])}
              className="flex min-h-0 flex-1 cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed text-center text-muted-foreground transition-colors hover:bg-muted/50"
            >
              <span className="text-base font-medium text-foreground">{t("common.openAnImage")}</span>
              <span className="text-sm">{t("common.dropPasteClickOpenImage")}</span>
            </ImageDropZone>
          ),
        )}
      </main>
      <aside data-slot="local-tool-panel" className="flex w-80 shrink-0 flex-col gap-4 overflow-y-auto border-s p-4">
        <div className="flex flex-col gap-1">
          <h1 className="font-heading text-lg font-medium">{props.title}</h1>
          <p className="text-sm text-muted-foreground">{props.description}</p>
        </div>
        <ToolEngineToggle
          tool={tool}
          mode={engine.mode}
          onModeChange={changeMode}
          disabled={running}
          localUnavailable={localUnavailable}
        />
        <div className="flex flex-col gap-2">
          {props.modelHeading && <h2 className="text-sm font-medium">{props.modelHeading}</h2>}
          {engine.runningInCloud ? (
            <>
              <CloudModelPicker
                tool={tool}
                selectedId={engine.cloudModelId}
                onSelect={selectModel}
                params={engine.params}
                {...(props.inputMegapixels === undefined ? {} : { inputMegapixels: props.inputMegapixels })}
              />
              <CloudParametersForm
                parameters={engine.cloudModel?.capabilities?.parameters}
                values={engine.params}
                onChange={engine.setParam}
                disabled={running}
              />
              {engine.needsAccount && (
                <p data-slot="cloud-account-notice" className="text-sm text-destructive">
                  {t("toolEngine.connectAccount")}
                </p>
              )}
            </>
          ) : (
            props.localChoice
          )}
        </div>
        {props.afterModelChoice}
        <Collapsible open={props.source !== null}>
          <CollapsibleContent className="flex flex-col gap-3">
            <ImageDropZone
              label={t("common.changeImage")}
              onFilesSelected={(files) => files[0] && props.onSourceChosen(files[0])}
              disabled={running}
              className="flex cursor-pointer items-center justify-center rounded-lg border border-dashed p-2.5 text-sm text-muted-foreground transition-colors hover:bg-muted"
            >
              {t("common.changeImage")}
            </ImageDropZone>
            {props.sourceControls}
            <Collapsible open={hasResult}>
              <CollapsibleContent className="flex flex-col gap-3">{props.resultControls}</CollapsibleContent>
            </Collapsible>
          </CollapsibleContent>
        </Collapsible>
      </aside>
    </div>
  );
}

function ToolFrame(props: LocalToolLayoutProps) {
  const { t } = useTranslation();
  const sourceUrl = useObjectUrl(props.source);
  const resultUrl = useObjectUrl(props.result ?? null);
  const [ownMode, setOwnMode] = useState<CompareMode>("after");
  const mode = props.frameMode ?? ownMode;
  const onModeChange = props.onFrameModeChange ?? setOwnMode;
  return (
    <div data-slot="tool-frame" className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="relative flex min-h-0 flex-1 flex-col">
        {props.frame ?? (
          <ImageCompare
            before={sourceUrl ? { url: sourceUrl, label: t("common.beforeOriginal") } : null}
            after={resultUrl ? { url: resultUrl, label: props.afterLabel ?? "" } : null}
            mode={mode}
            onModeChange={onModeChange}
            {...(props.frameBodyClassName === undefined ? {} : { bodyClassName: props.frameBodyClassName })}
            {...(props.frameBodyStyle === undefined ? {} : { bodyStyle: props.frameBodyStyle })}
          />
        )}
        {props.running && (
          <div
            data-slot="tool-veil"
            className="absolute inset-0 z-20 flex flex-col items-center justify-center gap-3 rounded-lg bg-black/60 p-6 text-center text-sm text-white"
          >
            <Spinner />
            {props.progressText}
          </div>
        )}
        {!props.running && props.failure && (
          <div
            data-slot="tool-failure"
            role="alert"
            className="absolute inset-0 z-20 flex items-center justify-center rounded-lg bg-background/85 p-6 text-center text-sm text-destructive"
          >
            {props.failure}
          </div>
        )}
      </div>
      {props.belowFrame}
    </div>
  );
}

// The export button of the result section: "Export PNG", "Exporting…" while it runs.
export function ExportPngButton({ exporting, disabled, onClick }: { exporting: boolean; disabled?: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <Button className="w-full" disabled={exporting || disabled} onClick={onClick}>
      {exporting ? t("common.exporting") : t("common.exportPng")}
    </Button>
  );
}
