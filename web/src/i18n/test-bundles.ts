// The committed bundles, read from disk for tests (the app fetches them as modules instead).

import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Bundle } from "./loader";

export const LOCALES_DIR = join(dirname(fileURLToPath(import.meta.url)), "../../../locales");

export function readBundle(code: string, namespace: string): Bundle | undefined {
  const path = `${LOCALES_DIR}/${code}/${namespace}.json`;
  return existsSync(path) ? (JSON.parse(readFileSync(path, "utf8")) as Bundle) : undefined;
}
