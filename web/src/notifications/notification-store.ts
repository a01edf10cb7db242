// Cards for finished generation jobs, oldest first and never more than three.

import { create } from "zustand";

export const MAX_NOTIFICATIONS = 3;

export interface CompletionNotification {
  id: string;
  kind: "image" | "video";
  // "not-configured": no gallery folder is set, so the result was not saved.
  saveState: "saved" | "not-configured";
  // Brings the user to the result; supplied by the raiser.
  viewResult: () => void;
}

export interface NotificationState {
  notifications: CompletionNotification[];
  show: (notification: Omit<CompletionNotification, "id">) => string;
  dismiss: (id: string) => void;
}

export const useNotificationStore = create<NotificationState>()((set) => ({
  notifications: [],
  show: (notification) => {
    const id = crypto.randomUUID();
    set((s) => ({ notifications: [...s.notifications, { ...notification, id }].slice(-MAX_NOTIFICATIONS) }));
    return id;
  },
  dismiss: (id) =>
    set((s) =>
      s.notifications.some((n) => n.id === id) ? { notifications: s.notifications.filter((n) => n.id !== id) } : s,
    ),
}));
