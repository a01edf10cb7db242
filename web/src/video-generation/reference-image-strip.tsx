// A category's reference images under its label and count, each with a remove button: the
// generation form and the edit form show their images alike.

import { useTranslation } from "react-i18next";

export interface ReferenceImageThumb {
  id: string;
  previewUrl: string;
}

export function ReferenceImageStrip({
  category,
  images,
  maximum,
  onRemove,
}: {
  category: string;
  images: readonly ReferenceImageThumb[];
  maximum: number;
  onRemove: (id: string) => void;
}) {
  const { t } = useTranslation("video");
  return (
    <>
      <div className="flex items-center justify-between text-xs">
        <span>{t(`videoReferences.${category}.label`)}</span>
        <span dir="ltr">
          {images.length}/{maximum}
        </span>
      </div>
      {images.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {images.map((image) => (
            <span key={image.id} className="relative">
              <img src={image.previewUrl} alt="" className="size-12 rounded object-cover" />
              <button
                type="button"
                aria-label={t("references.remove")}
                className="absolute -end-1 -top-1 rounded-full bg-background px-1 text-xs"
                onClick={() => onRemove(image.id)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </>
  );
}
