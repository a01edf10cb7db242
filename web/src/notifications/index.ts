export { useAccountRequiredStore } from "./account-required-store";
export { CompletionNotifications } from "./completion-notifications";
export { Lightbox } from "./lightbox";
export { type LightboxImage, useLightboxStore } from "./lightbox-store";
export { type CompletionNotification, useNotificationStore } from "./notification-store";
