// The images among some files, by their declared type only (no size limit, no decoding).

export interface SplitImageFiles {
  images: File[];
  // At least one file was given and none of them is an image.
  rejectedEverything: boolean;
}

export function splitImageFiles(files: readonly File[]): SplitImageFiles {
  const images = files.filter((file) => file.type.startsWith("image/"));
  return { images, rejectedEverything: files.length > 0 && images.length === 0 };
}
