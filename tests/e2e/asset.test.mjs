import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, describe, it } from "node:test";
import { invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

// A 10 s H.264/AAC clip with a keyframe every second, in a folder laid out like a gallery.
function makeClip(root) {
  const folder = path.join(root, "Pictures", "Korvane Gallery", "videos");
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "clip 01 é.mp4");
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
    "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
    "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", file,
  ]);
  return file;
}

// A request made outside the webview, with the Host given.
function request(url, host, headers = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = http.get(
      { hostname: "127.0.0.1", port: target.port, path: target.pathname, headers: { ...headers, Host: host } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on("error", reject);
  });
}

describe("the asset server", () => {
  let program;
  after(async () => program?.quit());

  it("plays and seeks a gallery clip in the page and refuses strangers", async () => {
    const folders = privateFolders();
    const clip = makeClip(folders.root);
    program = await launch({ folders });
    const { driver } = program;
    await waitForPage(driver);

    const answer = await invokeInPage(driver, "asset_url", { path: clip });
    assert.ok(typeof answer.ok === "string", JSON.stringify(answer));
    const url = answer.ok;
    const { host } = new URL(url);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\//);

    const played = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const video = document.createElement("video");
       video.crossOrigin = "anonymous";
       video.muted = true;
       video.preload = "auto";
       document.body.appendChild(video);
       const fail = (what) => done({ failed: what, code: video.error && video.error.code, message: video.error && video.error.message });
       const timer = setTimeout(() => fail("timed out at " + video.currentTime + " readyState " + video.readyState), 60000);
       video.addEventListener("error", () => fail("error event"));
       video.addEventListener("loadedmetadata", () => {
         video.play().then(() => {
           const ran = () => {
             if (video.currentTime < 0.3) return;
             video.removeEventListener("timeupdate", ran);
             const playedTo = video.currentTime;
             video.pause();
             video.addEventListener("seeked", () => {
               // Drawing a frame needs the server's CORS answer: a tainted canvas throws here.
               const canvas = document.createElement("canvas");
               canvas.width = 32;
               canvas.height = 24;
               const context = canvas.getContext("2d");
               context.drawImage(video, 0, 0, 32, 24);
               let readable = true;
               try { context.getImageData(0, 0, 1, 1); } catch (e) { readable = String(e); }
               clearTimeout(timer);
               done({ playedTo, currentTime: video.currentTime, readyState: video.readyState,
                      duration: video.duration, readable });
             }, { once: true });
             video.currentTime = 7.5;
           };
           video.addEventListener("timeupdate", ran);
         }, (e) => fail("play refused: " + e));
       }, { once: true });
       video.src = arguments[0];`,
      url,
    );
    assert.equal(played.failed, undefined, JSON.stringify(played));
    assert.ok(played.playedTo >= 0.3, JSON.stringify(played));
    assert.ok(Math.abs(played.currentTime - 7.5) < 0.05, JSON.stringify(played));
    assert.ok(played.readyState >= 2, JSON.stringify(played));
    assert.ok(Math.abs(played.duration - 10) < 0.2, JSON.stringify(played));
    assert.equal(played.readable, true);

    // Outside the page: the right URL is served, a changed token or another Host is not.
    const good = await request(url, host, { Range: "bytes=0-7" });
    assert.equal(good.status, 206);
    assert.equal(good.body.subarray(4, 8).toString("latin1"), "ftyp");
    const token = url.split("/")[3];
    const wrongToken = url.replace(token, token.slice(0, -1) + (token.endsWith("0") ? "1" : "0"));
    assert.equal((await request(wrongToken, host)).status, 403);
    assert.equal((await request(url, host.replace("127.0.0.1", "localhost"))).status, 403);
    assert.equal((await request(url, host, { Origin: "http://attacker.example" })).status, 403);

    // The page's policy names this server's origin exactly.
    const policy = await driver.executeScript(
      `return document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`,
    );
    assert.ok(policy.includes(`media-src 'self' data: blob: http://${host};`), policy);
    assert.ok(!policy.includes("127.0.0.1:*"), policy);
  });
});
