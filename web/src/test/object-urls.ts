// jsdom has no object URLs: a stand-in that numbers them and records which were revoked.
import { vi } from "vitest";

export function stubObjectUrls() {
  const made = new Map<string, Blob>();
  const revoked: string[] = [];
  let next = 1;
  URL.createObjectURL ??= () => "";
  URL.revokeObjectURL ??= () => undefined;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob: Blob | MediaSource) => {
    const url = `blob:test/${next++}`;
    made.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url: string) => {
    revoked.push(url);
  });
  return {
    made,
    revoked,
    // The URLs made and not revoked.
    live: () => [...made.keys()].filter((url) => !revoked.includes(url)),
  };
}
