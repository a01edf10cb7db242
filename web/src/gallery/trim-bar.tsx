// The bar below a gallery video that cuts clips out of it: marks at the playhead, the
// video's keyframes as ticks (a cut that starts on one is copied without re-rendering), a
// list of segments, and the export that saves each clip as a new gallery file. All media
// work is the native trim's; the bar only plans the cuts.

import { Loader2, Plus, Scissors, X } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { failureTextOf } from "@/i18n";
import { cn } from "@/lib/utils";
import { formatVideoTime, request_trim_video, request_video_keyframes } from "@/media";
import { findShortcutAction, isInTextField } from "@/shortcuts";
import { useSettingsStore } from "@/state/settings-store";
import { type Marks, can_add_segment, mark_in, mark_out, marks_exportable, timeline_percent } from "./trim-marks";

export interface TrimBarProps {
  sourcePath: string | null;
  duration: number;
  currentTime: number;
  onSeek: (seconds: number) => void;
  onTrimmed?: () => void;
  extraActions?: ReactNode;
  className?: string;
}

interface Segment {
  id: string;
  start: number;
  end: number;
}


// Key presses typed into a field, or into any editable element, are the field's.
function isEditing(target: EventTarget | null): boolean {
  if (isInTextField(target)) return true;
  return target instanceof Element && target.closest("[contenteditable]:not([contenteditable='false'])") !== null;
}

export function TrimBar({ sourcePath, duration, currentTime, onSeek, onTrimmed, extraActions, className }: TrimBarProps) {
  const { t } = useTranslation();
  const galleryFolder = useSettingsStore((s) => s.galleryFolder);
  const shortcuts = useSettingsStore((s) => s.shortcuts);
  const [keyframes, setKeyframes] = useState<number[]>([]);
  const [marks, setMarks] = useState<Marks>({ in: 0, out: duration });
  const [segments, setSegments] = useState<Segment[]>([]);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [savedCount, setSavedCount] = useState(0);

  // A new video, or its duration becoming known, starts over.
  useEffect(() => {
    setMarks({ in: 0, out: duration });
    setSegments([]);
    setSavedCount(0);
    setError(null);
    setKeyframes([]);
    if (!sourcePath) return;
    let live = true;
    request_video_keyframes(sourcePath).then(
      (times) => live && setKeyframes(times),
      () => live && setKeyframes([]),
    );
    return () => {
      live = false;
    };
  }, [sourcePath, duration]);

  const latest = useRef({ currentTime, duration });
  latest.current = { currentTime, duration };
  const markIn = useCallback(() => setMarks((m) => mark_in(m, latest.current.currentTime, latest.current.duration)), []);
  const markOut = useCallback(() => setMarks((m) => mark_out(m, latest.current.currentTime)), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isEditing(event.target)) return;
      const action = findShortcutAction(event, shortcuts);
      if (action !== "markIn" && action !== "markOut") return;
      event.preventDefault();
      if (action === "markIn") markIn();
      else markOut();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcuts, markIn, markOut]);

  const add = () => {
    if (!can_add_segment(marks)) return;
    setSegments((list) => [...list, { id: crypto.randomUUID(), start: marks.in, end: marks.out }]);
  };

  const running = progress !== null;
  const canExport = Boolean(sourcePath) && Boolean(galleryFolder) && marks_exportable(marks) && !running;
  const clipCount = segments.length || 1;

  const exportClips = async () => {
    if (!canExport || !sourcePath || !galleryFolder) return;
    const clips = segments.length > 0 ? segments : [{ id: "marks", start: marks.in, end: marks.out }];
    setProgress({ done: 0, total: clips.length });
    setError(null);
    try {
      for (const [index, clip] of clips.entries()) {
        await request_trim_video(sourcePath, clip.start, clip.end, galleryFolder);
        setProgress({ done: index + 1, total: clips.length });
      }
      setSavedCount(clips.length);
      setSegments([]);
      onTrimmed?.();
    } catch (failure) {
      // The trim answers error codes, and the system's text when the gallery cannot be written.
      setError(failureTextOf(failure, t, t("videoTrim.failed")));
    } finally {
      setProgress(null);
    }
  };

  const at = (time: number) => `${timeline_percent(time, duration)}%`;

  return (
    <div data-slot="trim-bar" className={cn("flex flex-col gap-2 rounded-lg border p-2", className)}>
      <div className="flex flex-wrap items-center gap-2">
        {extraActions}
        <Button variant="outline" size="sm" title={t("videoTrim.markInHint")} onClick={markIn} data-trim-action="mark-in">
          [
        </Button>
        <Button variant="outline" size="sm" title={t("videoTrim.markOutHint")} onClick={markOut} data-trim-action="mark-out">
          ]
        </Button>
        <span dir="ltr" className="text-muted-foreground font-mono text-xs tabular-nums" data-trim-marks>
          {formatVideoTime(marks.in)} – {formatVideoTime(marks.out)}
        </span>
        <Button variant="outline" size="sm" onClick={add} data-trim-action="add">
          <Plus />
          {t("videoTrim.addSegment")}
        </Button>
        <Button size="sm" disabled={!canExport} onClick={() => void exportClips()} data-trim-action="export">
          {running ? <Loader2 className="animate-spin" /> : <Scissors />}
          {running ? (
            <span dir="ltr" className="tabular-nums">
              {progress.done}/{progress.total}
            </span>
          ) : (
            t("videoTrim.exportCount", { count: clipCount })
          )}
        </Button>
      </div>

      {/* Time runs left to right in every language. */}
      <div dir="ltr" data-slot="trim-timeline" className="bg-muted relative h-8 overflow-hidden rounded">
        {keyframes.map((time) => (
          <span
            key={time}
            data-keyframe={time}
            title={t("videoTrim.keyframeAt", { time: formatVideoTime(time) })}
            className="bg-muted-foreground/50 absolute top-0 h-full w-px"
            style={{ left: at(time) }}
          />
        ))}
        {segments.map((segment) => (
          <span
            key={segment.id}
            data-timeline-segment
            className="bg-brand/40 absolute top-1 bottom-1"
            style={{ left: at(segment.start), width: `calc(${at(segment.end)} - ${at(segment.start)})` }}
          />
        ))}
        <span
          data-timeline-range
          className="border-brand absolute top-0 bottom-0 border-2"
          style={{ left: at(marks.in), width: `calc(${at(marks.out)} - ${at(marks.in)})` }}
        />
        <span data-timeline-playhead className="bg-foreground absolute top-0 h-full w-0.5" style={{ left: at(currentTime) }} />
      </div>

      {segments.length > 0 && (
        <ul className="flex flex-wrap gap-1" data-slot="trim-segments">
          {segments.map((segment, index) => (
            <li key={segment.id} className="bg-muted flex items-center rounded-full text-xs">
              <button type="button" className="px-2 py-1" dir="ltr" onClick={() => onSeek(segment.start)} data-trim-segment={index + 1}>
                {index + 1}. {formatVideoTime(segment.start)}–{formatVideoTime(segment.end)}
              </button>
              <button
                type="button"
                className="hover:text-destructive px-1"
                aria-label={t("videoTrim.removeSegment")}
                title={t("videoTrim.removeSegment")}
                onClick={() => setSegments((list) => list.filter((s) => s.id !== segment.id))}
              >
                <X className="size-3" />
              </button>
            </li>
          ))}
        </ul>
      )}

      <p className="text-muted-foreground text-xs">{t("videoTrim.hint")}</p>
      {savedCount > 0 && (
        <p className="text-xs" data-trim-saved>
          {t("videoTrim.savedCount", { count: savedCount })}
        </p>
      )}
      {error && (
        <p className="text-destructive text-xs" role="alert" dir="auto">
          {error}
        </p>
      )}
      {!galleryFolder && <p className="text-muted-foreground text-xs">{t("videoTrim.needsGalleryFolder")}</p>}
    </div>
  );
}
