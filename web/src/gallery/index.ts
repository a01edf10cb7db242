export { ensure_gallery_folder } from "./ensure-gallery-folder";
export { type RecentImage, file_from_path, image_mime_type, latest_gallery_image, list_recent_images } from "./recent-images";
export { RecentResults, type RecentResultsProps } from "./recent-results";
export { DEFAULT_GALLERY_FOLDER_NAME, seed_default_gallery_folder, useDefaultGalleryFolder } from "./default-folder";
export { type GalleryItem, type GalleryKind, list_gallery_folder, sort_gallery_items } from "./gallery-items";
export { queue_gallery_thumbnail } from "./thumbnail-queue";
