export { assemble_extension, discard_extension, is_final_extension_error } from "./extension-bridge";
