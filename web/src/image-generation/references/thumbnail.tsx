// A small image of the references panel: a click opens it in the lightbox among its siblings,
// and a remove button shows while the pointer is over it (or it has the focus).

import { XIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import { type LightboxImage, useLightboxStore } from "@/notifications";

export interface ThumbnailProps {
  url: string;
  // The images the lightbox pages through, and this one's place among them.
  siblings: readonly LightboxImage[];
  index: number;
  onRemove: () => void;
  className?: string;
}

export function Thumbnail({ url, siblings, index, onRemove, className }: ThumbnailProps) {
  const { t } = useTranslation();
  const label = siblings[index]?.label ?? "";
  return (
    <div data-slot="reference-thumbnail" className={cn("group relative overflow-hidden rounded-md border bg-muted", className)}>
      <button
        type="button"
        className="block size-full cursor-zoom-in"
        aria-label={label}
        onClick={() => useLightboxStore.getState().openAt([...siblings], index)}
      >
        <img src={url} alt={label} draggable={false} className="size-full object-cover" />
      </button>
      <button
        type="button"
        data-slot="remove-reference"
        aria-label={t("referenceCard.removeImage")}
        title={t("referenceCard.removeImage")}
        className="absolute top-0.5 end-0.5 flex size-5 items-center justify-center rounded-full bg-black/70 text-white opacity-0 transition-opacity group-hover:opacity-100 focus-visible:opacity-100"
        onClick={onRemove}
      >
        <XIcon aria-hidden className="size-3" />
      </button>
    </div>
  );
}
