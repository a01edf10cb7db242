export { type AccountCredits, type AccountUsage, type UsageByModel, type UsageEntry } from "./account-api";
export {
  type AccountState,
  type AccountStatus,
  type KeyringProblem,
  useAccountStore,
  wait_until_connected,
} from "./account-store";
export {
  handle_activation_link,
  parse_activation_link,
  useAccountRestore,
  useDeepLinks,
  usePendingActivationStore,
} from "./activation";
export { type ApiError, api_base, api_fetch, looks_like_api_key, read_api_error, read_json, set_current_api_key } from "./api-client";
export { type CatalogueModelName } from "./account-figures";
export { type PricingCatalogueLink, link_pricing_catalogue } from "./catalogue-link";
export { ConfirmReplaceDialog } from "./confirm-replace-dialog";
export { PairingCodeForm } from "./pairing-code-form";
export { ConnectionIndicator, SidebarAccountActions, SidebarAccountEntry } from "./sidebar-account";
