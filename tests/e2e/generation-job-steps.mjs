// What the generation job suites share: the session keyring's API key entry, app data seeded
// as a run that closed with jobs still open, the job stores' files as the program leaves
// them, and the records of the PNGs it saved.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { appData, invokeInPage, privateFolders, writeSettings } from "./harness.mjs";

const ENTRY = ["service", "korvane-desktop", "user", "api_key"];

export const keyring = {
  store: (key) =>
    execFileSync("secret-tool", ["store", "--label=Korvane API key", "xdg:schema", "com.korvane.desktop.ApiKey", ...ENTRY], {
      input: key,
    }),
  lookup: () => {
    try {
      return execFileSync("secret-tool", ["lookup", ...ENTRY], { encoding: "utf8" });
    } catch {
      return ""; // no entry
    }
  },
  clear: () => {
    try {
      execFileSync("secret-tool", ["clear", ...ENTRY]);
    } catch {
      // nothing stored
    }
  },
};

export const imageMetadata = (prompt) => ({
  schemaVersion: "1.0",
  prompt,
  model: "gemini-3.1-flash-image",
  generationId: null,
  createdAt: "2026-01-01T10:00:00.000Z",
});

// Private folders with a gallery folder and `jobs` remembered as pending, in that order.
export function foldersWithPendingJobs(jobs, settings = { language: "en", theme: "light" }) {
  const folders = privateFolders();
  const gallery = mkdtempSync(path.join(folders.root, "gallery-"));
  writeSettings(folders, { galleryFolder: gallery, ...settings });
  const file = path.join(appData(folders), "settings.json");
  const stored = JSON.parse(readFileSync(file, "utf8"));
  stored["korvane-pending-jobs"] = JSON.stringify({ state: { jobs }, version: 0 });
  writeFileSync(file, JSON.stringify(stored));
  return { folders, gallery };
}

function storeState(folders, file, key) {
  const text = JSON.parse(readFileSync(path.join(appData(folders), file), "utf8"))[key];
  return JSON.parse(text).state;
}

// The ids of the jobs settings.json still holds as pending.
export const pendingJobIds = (folders) =>
  storeState(folders, "settings.json", "korvane-pending-jobs").jobs.map((job) => job.jobId);

// The activity entries of activity.json by id (absent while the file is not written yet).
export function activityById(folders) {
  try {
    return Object.fromEntries(storeState(folders, "activity.json", "korvane-activity").entries.map((e) => [e.id, e]));
  } catch {
    return {};
  }
}

export const savedPngs = (gallery) => readdirSync(gallery).filter((name) => name.endsWith(".png"));

// The generation records embedded in the gallery's PNGs, read back through the program.
export async function savedRecords(driver, gallery) {
  const records = [];
  for (const name of savedPngs(gallery)) {
    const text = await invokeInPage(driver, "read_image_metadata", { path: path.join(gallery, name) });
    records.push(JSON.parse(text.ok));
  }
  return records;
}

// Replaces a running job's status script at the stand-in, counting from its first again.
export async function setJobStatuses(server, id, statuses) {
  const answer = await fetch(`${server.control}/jobs/${id}`, {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ statuses }),
  });
  if (answer.status !== 200) throw new Error(`the stand-in refused the statuses of ${id}: ${answer.status}`);
}

// The stand-in's answered requests for one path.
export const answered = (server, requestPath) =>
  server.journal().filter((r) => r.path === requestPath && r.outcome === "answered");
