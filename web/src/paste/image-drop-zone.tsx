// The one place where a view accepts an image: chosen in the file dialog, dropped from the
// desktop, or pasted while the zone is the paste target.

import {
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  useCallback,
  useEffect,
  useRef,
  useState,
} from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { effectivePasteTarget, usePasteTargetStore } from "./paste-target-store";
import { splitImageFiles } from "./split-image-files";

export interface ImageDropZoneProps {
  onFilesSelected: (files: File[]) => void;
  onRejected?: () => void;
  multiple?: boolean;
  disabled?: boolean;
  clickable?: boolean;
  isDefaultPasteTarget?: boolean;
  className?: string;
  children?: ReactNode;
  label?: string;
}

let zoneCount = 0;

export function ImageDropZone({
  onFilesSelected,
  onRejected,
  multiple = false,
  disabled = false,
  clickable = true,
  isDefaultPasteTarget = false,
  className,
  children,
  label,
}: ImageDropZoneProps) {
  const { t } = useTranslation();
  const [id] = useState(() => `image-drop-zone-${++zoneCount}`);
  const inputRef = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);

  const handleFiles = useCallback(
    (files: File[]) => {
      if (disabled) return;
      const { images, rejectedEverything } = splitImageFiles(files);
      if (images.length === 0) {
        if (rejectedEverything) onRejected?.();
        return;
      }
      onFilesSelected(multiple ? images : [images[0]]);
    },
    [onFilesSelected, onRejected, multiple, disabled],
  );

  // A new handler or default flag registers the zone afresh, which also ends its time as the
  // active target.
  useEffect(() => {
    usePasteTargetStore.getState().registerTarget(id, handleFiles, isDefaultPasteTarget);
    return () => usePasteTargetStore.getState().unregisterTarget(id);
  }, [id, handleFiles, isDefaultPasteTarget]);

  const isPasteTarget = usePasteTargetStore((s) => effectivePasteTarget(s) === id);

  const openDialog = () => inputRef.current?.click();

  const onClick = (event: MouseEvent) => {
    if (event.target === inputRef.current) return;
    if (clickable && !disabled) openDialog();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!clickable || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    openDialog();
  };
  const onDragOver = (event: DragEvent) => {
    event.preventDefault();
    setDragging(true);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    handleFiles(Array.from(event.dataTransfer.files));
  };

  return (
    <div
      data-slot="image-drop-zone"
      role={clickable ? "button" : undefined}
      tabIndex={disabled ? -1 : 0}
      aria-label={label ?? t("imageDropZone.defaultLabel")}
      aria-disabled={disabled}
      data-paste-target={isPasteTarget ? "true" : undefined}
      data-dragging={dragging ? "true" : undefined}
      className={cn(
        "outline-none",
        isPasteTarget && "ring-1 ring-brand-border-soft ring-offset-1",
        dragging && "ring-2 ring-brand ring-offset-2",
        disabled && "pointer-events-none opacity-50",
        className,
      )}
      onFocus={() => usePasteTargetStore.getState().setActiveTarget(id)}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onDragOver={onDragOver}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <input
        ref={inputRef}
        type="file"
        accept="image/*"
        multiple={multiple}
        disabled={disabled}
        hidden
        onChange={(event) => {
          handleFiles(Array.from(event.target.files ?? []));
          // Choosing the same file again must fire again.
          event.target.value = "";
        }}
      />
      {children}
    </div>
  );
}
