import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";

// The build is embedded into the executable (app scheme), so asset URLs stay relative to
// the page and nothing is inlined as data: URLs (the page's content security policy
// allows scripts from the app origin only).
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  // The translation bundles live in locales/ beside web/.
  server: { fs: { allow: [".."] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // Tests wait for conditions; these limits only end a test that would never finish, and
    // stay generous because CI shares its machine with other work.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // One worker per core: a worker spends much of a file waiting on its DOM environment and
    // imports while the main process does little, so Vitest's default (one core fewer) leaves
    // a 2-core machine running a single worker with the other core half idle.
    maxWorkers: availableParallelism(),
  },
});
