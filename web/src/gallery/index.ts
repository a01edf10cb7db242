export { ensure_gallery_folder } from "./ensure-gallery-folder";
export { type RecentImage, file_from_path, image_mime_type, latest_gallery_image, list_recent_images } from "./recent-images";
export { RecentResults, type RecentResultsProps } from "./recent-results";
