// Texts of the image view that the translation catalogue has no key for yet; they are shown
// in English in every language.
export const UNKEYED = {
  refs: "refs",
  aspectRatioFact: "Aspect Ratio",
  editThisImage: "Edit this image",
  editedStatus: "This image is now the base for your next generation.",
} as const;
