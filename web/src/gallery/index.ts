export { ensure_gallery_folder } from "./ensure-gallery-folder";
