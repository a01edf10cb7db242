// The import rules of src/, checked by `npm run check:deps`. The folder rules are built from
// the layer list in scripts/layers.mjs; a broken rule names the import that breaks it.

import { FEATURES, LAYERS, TEST_CODE, TEST_INTO_APP, allowed_folders } from "./scripts/layers.mjs";

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const under = (folder) => `^src/${escape(folder)}`;
const FEATURE_GROUP = `(${FEATURES.map((folder) => escape(folder.slice(0, -1))).join("|")})`;
const TEST_HELPERS = ["^src/test/", "^src/platform/testing/"];
const TEST_INTO_APP_FROM = `^src/${escape(TEST_INTO_APP.file)}$`;

// One rule per folder: it imports only itself, the folders its row allows, and (from test code,
// which the rule below holds to that) the test helpers. A folder's files exclude those of a
// folder listed inside it (platform/testing/ inside platform/). The test that reaches into app/
// passes its folder's rule; the app/ rule below lets that one file through.
const layer_rules = LAYERS.filter((layer) => layer.uses !== "everything").map((layer) => ({
  name: `layer:${layer.folder}`,
  comment: `${layer.folder} may import ${allowed_folders(layer).join(", ") || "nothing of ours"} (docs/architecture.md)`,
  severity: "error",
  from: {
    path: under(layer.folder),
    pathNot: LAYERS.filter((inner) => inner !== layer && inner.folder.startsWith(layer.folder)).map((inner) => under(inner.folder)),
  },
  to: {
    path: "^src/",
    pathNot: [
      under(layer.folder),
      ...allowed_folders(layer).map(under),
      ...TEST_HELPERS,
      ...(TEST_INTO_APP.file.startsWith(layer.folder) ? [`^src/${escape(TEST_INTO_APP.imports)}$`] : []),
    ],
  },
}));

export default {
  forbidden: [
    {
      name: "no-cycle",
      comment: "Imports form no cycle, type-only imports included.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "feature-through-index",
      comment: "A feature imports another feature only through its index.ts (a module loaded on demand by import() by its path).",
      severity: "error",
      from: { path: `^src/${FEATURE_GROUP}/` },
      to: {
        path: `^src/${FEATURE_GROUP}/`,
        pathNot: ["^src/$1/", `^src/${FEATURE_GROUP}/index\\.ts$`],
        dependencyTypesNot: ["dynamic-import"],
      },
    },
    {
      name: "native-through-platform",
      comment: "Only platform/ reaches the native transport and invoke; main.tsx installs it; a test may set a transport of its own.",
      severity: "error",
      from: { pathNot: ["^src/platform/", "^src/main\\.tsx$", ...TEST_CODE] },
      to: { path: "^src/platform/(transport|webkit-transport|install-transport)\\.ts$" },
    },
    {
      name: "app-from-main-only",
      comment: "app/ is imported by main.tsx only (and by the one test that checks the workspace reset).",
      severity: "error",
      from: { pathNot: ["^src/app/", "^src/main\\.tsx$", TEST_INTO_APP_FROM] },
      to: { path: "^src/app/" },
    },
    {
      name: "test-helpers-in-tests-only",
      comment: "test/ and platform/testing/ are imported by test code only.",
      severity: "error",
      from: { pathNot: TEST_CODE },
      to: { path: TEST_HELPERS },
    },
    ...layer_rules,
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { exportsFields: ["exports"], conditionNames: ["import", "require", "node", "default", "types"] },
    reporterOptions: { text: { highlightFocused: true } },
  },
};
