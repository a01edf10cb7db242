export { DEFAULT_GALLERY_FOLDER_NAME, seed_default_gallery_folder, useDefaultGalleryFolder } from "./default-folder";
export { type GalleryItem, type GalleryKind, list_gallery_folder, sort_gallery_items } from "./gallery-items";
export { queue_gallery_thumbnail } from "./thumbnail-queue";
