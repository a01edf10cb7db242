// One app-log line at start-up with the window's and the key elements' geometry, so layout
// reports from users come with the numbers.

import { useEffect } from "react";
import { log_client_info } from "@/platform/commands";

function geometry(element: Element | null): string {
  if (!element) return "absent";
  const r = element.getBoundingClientRect();
  const n = (v: number) => String(Math.round(v) || 0);
  return `${n(r.width)}x${n(r.height)}@${n(r.left)},${n(r.top)}`;
}

export function startupGeometryMessage(): string {
  return [
    `viewport ${window.innerWidth}x${window.innerHeight}`,
    `dpr ${window.devicePixelRatio}`,
    `screen ${window.screen.width}x${window.screen.height}`,
    `avail ${window.screen.availWidth}x${window.screen.availHeight}`,
    `sidebar ${geometry(document.querySelector('[data-slot="sidebar-container"]'))}`,
    `generate ${geometry(document.querySelector("[data-generate-button]"))}`,
  ].join(", ");
}

// Measures one animation frame after the call, so the first layout is done. Returns a
// function that drops the measurement if it has not happened yet. Failures are ignored.
export function logStartupGeometry(): () => void {
  const frame = requestAnimationFrame(() => {
    try {
      log_client_info({ context: "startup geometry", message: startupGeometryMessage() }).catch(() => undefined);
    } catch {
      // Nothing to report to: the line is only a diagnostic.
    }
  });
  return () => cancelAnimationFrame(frame);
}

export function useStartupGeometryLog(): void {
  useEffect(() => logStartupGeometry(), []);
}
