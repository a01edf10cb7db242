// The settings page and the model downloads dialog it opens. The page itself is loaded on
// demand from ./settings-view.

export { ModelDownloadsDialog, MANAGED_TOOLS } from "./model-downloads-dialog";
export { ModelStatusRow } from "./model-status-row";
