// A loopback download host for the model files, for the test build of the program, whose model
// catalogue is read from a file. It serves the files of one folder under /models/<name> with
// byte ranges (one range → 206 and Content-Range), can slow the body down so that a download
// can be paused half-way, and records every request it was sent.
//
//   const server = await startModelServer({ folder });
//   writeCatalogue(file, server, folder, ["depth-estimator-fast.bin"]);
//   server.setThrottle({ chunkBytes: 4096, delayMs: 20 });   // or null: as fast as it goes
//   server.requests   // [{ method, path, range, status, sent, closed }]
//   await server.close();
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { contentRange, parseRange, unsatisfiedRange } from "../fixtures/api-server/range.mjs";
import { appData } from "./harness.mjs";

const PROBE_RANGE = "bytes=0-65535";
const MAKE_MODELS = new URL("../fixtures/make_models.py", import.meta.url).pathname;

// Writes the stand-in ONNX models of the twelve catalogue names into the folder.
export function makeStandInModels(folder) {
  execFileSync("/usr/bin/python3", [MAKE_MODELS, folder], { stdio: ["ignore", "ignore", "inherit"] });
}

// The twelve stand-ins in the default models folder of `folders`, as a user's finished
// downloads would lie there, but those named in `without`.
export function placeStandInModels(folders, without = []) {
  const models = path.join(appData(folders), "models");
  mkdirSync(models, { recursive: true });
  makeStandInModels(models);
  for (const name of without) rmSync(path.join(models, name));
  return models;
}

// Every stand-in served from <work>/served by a new model server, with the catalogue of the test
// build naming them all; `args` are the test build's arguments that read it.
export async function serveStandInModels(work) {
  const folder = path.join(work, "served");
  mkdirSync(folder, { recursive: true });
  makeStandInModels(folder);
  const server = await startModelServer({ folder });
  const catalogueFile = path.join(work, "catalogue.json");
  writeCatalogue(catalogueFile, server, folder, readdirSync(folder).sort());
  return { folder, server, catalogueFile, args: [`--model-catalogue=${catalogueFile}`] };
}

export function sha256Of(file) {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

// The catalogue the test build reads: each named file with its two sources on this server (so
// the program probes them and picks one) and the digest of the file the server holds, unless
// `digests` gives another (to make a verification fail).
export function writeCatalogue(catalogueFile, server, folder, names, digests = {}) {
  const entries = names.map((file) => ({
    file,
    urls: [`${server.origin}/models/${file}`, `${server.origin}/mirror/models/${file}`],
    sha256: digests[file] ?? sha256Of(path.join(folder, file)),
  }));
  writeFileSync(catalogueFile, JSON.stringify(entries, null, 2));
  return entries;
}

export async function startModelServer({ folder, throttle = null }) {
  const requests = [];
  let slow = throttle;
  const sockets = new Set();

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    // `sent` counts the body bytes written; `closed` is set once the response is over, whether
    // it was sent whole or the client went away.
    const entry = { method: request.method, path: url.pathname, range: request.headers.range ?? null, status: 0, sent: 0, closed: false };
    requests.push(entry);
    response.on("close", () => (entry.closed = true));
    const answer = (status, headers = {}, body = "") => {
      entry.status = status;
      response.writeHead(status, headers);
      response.end(body);
    };
    const name = /^\/(?:mirror\/)?models\/([^/]+)$/.exec(url.pathname)?.[1];
    if (request.method !== "GET") return answer(405, { Allow: "GET" });
    if (!name || name.includes("..")) return answer(404);
    const file = path.join(folder, decodeURIComponent(name));
    let size;
    try {
      size = statSync(file).size;
    } catch {
      return answer(404);
    }

    const range = parseRange(request.headers.range, size);
    if (range.kind === "unsatisfiable") return answer(416, { "Content-Range": unsatisfiedRange(size) });
    const start = range.kind === "partial" ? range.start : 0;
    const end = range.kind === "partial" ? range.end : size - 1;
    const body = readFileSync(file).subarray(start, end + 1);
    entry.status = range.kind === "partial" ? 206 : 200;
    response.writeHead(entry.status, {
      "Content-Type": "application/octet-stream",
      "Content-Length": String(body.length),
      "Accept-Ranges": "bytes",
      ...(range.kind === "partial" ? { "Content-Range": contentRange(start, end, size) } : {}),
    });
    // The program's probe of a source (the first 64 KiB) is answered at once; the download
    // itself is slowed down.
    // A response keeps the pace it started with, whatever the test sets meanwhile.
    const pace = request.headers.range === PROBE_RANGE ? null : slow;
    if (!pace) {
      entry.sent = body.length;
      return response.end(body);
    }
    for (let offset = 0; offset < body.length && !response.destroyed; offset += pace.chunkBytes) {
      const piece = body.subarray(offset, offset + pace.chunkBytes);
      response.write(piece);
      entry.sent += piece.length;
      await sleep(pace.delayMs);
    }
    response.end();
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    setThrottle(next) {
      slow = next;
    },
    // The requests for the whole file or its rest, without the probes of the first bytes.
    downloads: (file) =>
      requests.filter((r) => r.path.endsWith(`/models/${file}`) && r.range !== PROBE_RANGE),
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
