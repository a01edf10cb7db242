// Interface records in the app log, beside the native ones.

import { log_client_error } from "@/platform/commands";

// A readable one-line form of any thrown value.
export function error_text(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const { code, message } = error as { code?: unknown; message?: unknown };
    const parts = [code, message].filter((p): p is string => typeof p === "string" && p !== "");
    if (parts.length > 0) return parts.join(": ");
  }
  return "unknown error";
}

// Sends the error to the app log without waiting; a failed report is dropped.
export function report_client_error(context: string, error: unknown): void {
  log_client_error({ context, message: error_text(error) }).catch(() => undefined);
}
