// What the next generation will take as its inputs, under the prompt field. Generating leaves
// these inputs in place.

import { useTranslation } from "react-i18next";
import { useVideoStrings } from "@/i18n";

export type NextInputs =
  | { kind: "image"; baseImageUrl: string | null }
  | { kind: "video"; firstFrameUrl: string | null; lastFrameUrl: string | null; referenceUrls: readonly string[] };

function Thumb({ url, label }: { url: string; label: string }) {
  return (
    <figure className="flex shrink-0 flex-col items-center gap-0.5">
      <img src={url} alt={label} className="size-10 rounded object-cover" />
      <figcaption className="text-[10px]">{label}</figcaption>
    </figure>
  );
}

function VideoInputs({ inputs }: { inputs: Extract<NextInputs, { kind: "video" }> }) {
  const { t } = useTranslation();
  const { t: tVideo } = useTranslation("video");
  useVideoStrings();
  const thumbs: { url: string; label: string }[] = [];
  if (inputs.firstFrameUrl) thumbs.push({ url: inputs.firstFrameUrl, label: tVideo("references.firstFrame") });
  if (inputs.lastFrameUrl) thumbs.push({ url: inputs.lastFrameUrl, label: tVideo("references.lastFrame") });
  for (const url of inputs.referenceUrls) thumbs.push({ url, label: tVideo("references.label") });
  return (
    <div data-slot="next-inputs" className="flex flex-col gap-1 text-xs text-muted-foreground">
      <span>{t("workflow.videoInputs")}</span>
      {thumbs.length === 0 ? (
        <span>{t("workflow.noFrames")}</span>
      ) : (
        <div className="flex gap-2 overflow-x-auto pb-1">
          {thumbs.map((thumb, i) => (
            <Thumb key={`${thumb.url}-${i}`} url={thumb.url} label={thumb.label} />
          ))}
        </div>
      )}
    </div>
  );
}

export function NextInputsSummary({ inputs }: { inputs: NextInputs }) {
  const { t } = useTranslation();
  if (inputs.kind === "video") return <VideoInputs inputs={inputs} />;
  return (
    <div data-slot="next-inputs" className="flex items-center gap-2 text-xs text-muted-foreground">
      {inputs.baseImageUrl && <img src={inputs.baseImageUrl} alt="" className="size-8 rounded object-cover" />}
      <span className="flex flex-col">
        <span>{t(inputs.baseImageUrl ? "workflow.baseImage" : "workflow.noBase")}</span>
        <span>{t("workflow.inputsUnchanged")}</span>
      </span>
    </div>
  );
}
