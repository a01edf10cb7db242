// The folders of src/ from the bottom up, and which folders each may import: the one list that
// the dependency check (.dependency-cruiser.mjs) builds its rules from. The web table of
// docs/architecture.md states the same; src/test/layers.test.ts holds the two together.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const ARCHITECTURE_FILE = join(dirname(fileURLToPath(import.meta.url)), "../../docs/architecture.md");

// The levels under the features; every feature may use all of them.
export const LEVELS = ["platform/", "lib/", "state/", "i18n/", "components/ui/", "shell/"];

// `uses` names what a folder may import besides itself; a feature also uses the levels.
export const LAYERS = [
  { folder: "platform/", uses: [] },
  { folder: "platform/testing/", uses: ["platform/"] },
  { folder: "lib/", uses: ["platform/"] },
  { folder: "state/", uses: ["platform/", "lib/"] },
  { folder: "i18n/", uses: ["platform/", "lib/", "state/"] },
  { folder: "components/ui/", uses: ["lib/"] },
  { folder: "shell/", uses: ["platform/", "lib/", "state/", "i18n/", "components/ui/"] },
  { folder: "account/", feature: true, uses: [] },
  { folder: "paste/", feature: true, uses: [] },
  { folder: "shortcuts/", feature: true, uses: [] },
  { folder: "viewer/", feature: true, uses: ["shortcuts/"] },
  { folder: "notifications/", feature: true, uses: ["viewer/"] },
  { folder: "pricing/", feature: true, uses: ["account/"] },
  { folder: "presets/", feature: true, uses: ["account/", "pricing/"] },
  { folder: "server-link/", feature: true, uses: ["account/", "notifications/"] },
  { folder: "local-ai/", feature: true, uses: ["notifications/", "paste/", "viewer/"] },
  { folder: "generation/", feature: true, uses: ["account/", "notifications/", "pricing/"] },
  { folder: "prompt/", feature: true, uses: ["account/", "generation/"] },
  {
    folder: "image-generation/",
    feature: true,
    uses: ["account/", "generation/", "local-ai/", "notifications/", "paste/", "presets/", "pricing/", "prompt/", "viewer/"],
  },
  { folder: "capture/", feature: true, uses: ["image-generation/", "viewer/"] },
  { folder: "audio/", feature: true, uses: ["account/", "generation/", "image-generation/"] },
  { folder: "models-3d/", feature: true, uses: ["account/", "generation/", "image-generation/", "pricing/"] },
  {
    folder: "media/",
    feature: true,
    uses: ["account/", "generation/", "image-generation/", "notifications/", "presets/", "pricing/", "prompt/", "shortcuts/", "viewer/"],
  },
  {
    folder: "video-generation/",
    feature: true,
    uses: ["account/", "generation/", "image-generation/", "media/", "notifications/", "presets/", "pricing/", "prompt/"],
  },
  {
    folder: "video-edit/",
    feature: true,
    uses: ["account/", "generation/", "image-generation/", "media/", "notifications/", "presets/", "pricing/", "prompt/", "video-generation/"],
  },
  {
    folder: "image-workbench/",
    feature: true,
    uses: ["image-generation/", "local-ai/", "media/", "paste/", "pricing/", "shortcuts/", "video-generation/", "viewer/"],
  },
  { folder: "settings/", feature: true, uses: ["local-ai/", "models-3d/", "shortcuts/"] },
  {
    folder: "gallery/",
    feature: true,
    uses: ["audio/", "generation/", "image-generation/", "local-ai/", "media/", "models-3d/", "pricing/", "shortcuts/", "video-generation/"],
  },
  { folder: "app/", uses: "everything" },
];

export const FEATURES = LAYERS.filter((layer) => layer.feature).map((layer) => layer.folder);

// What a folder may import, in full: its own `uses`, and the levels for a feature.
export function allowed_folders(layer) {
  if (layer.uses === "everything") return "everything";
  return layer.feature ? [...LEVELS, ...layer.uses] : [...layer.uses];
}

// Test code: the suites, the helpers beside them (`*.test-support.ts`, `test-support.ts`,
// `test-*.ts(x)`), the shared test folder and the fake transport. Test code may also import
// `test/` and `platform/testing/`; nothing else may.
export const TEST_CODE = [
  "\\.test\\.tsx?$",
  "\\.test-support\\.tsx?$",
  "/test-support\\.tsx?$",
  "/test-[^/]+\\.tsx?$",
  "^src/test/",
  "^src/platform/testing/",
];

// The one test that reaches into app/: it checks that the workspace reset closes the lightbox.
export const TEST_INTO_APP = { file: "notifications/notifications.test.tsx", imports: "app/reset-session.ts" };
