import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { inflateSync } from "node:zlib";
import { invokeInPage, launch, privateFolders, waitForPage } from "./harness.mjs";

const FPS = 24;

// A 4 s 640×360 24 fps H.264 clip, a keyframe every second, whose frame N is red at
// (N mod 8) × 32, so a captured frame tells which one it is. With `audio`, an AAC tone no
// longer than the picture.
function makeClip(folder, name, { audio }) {
  const file = path.join(folder, name);
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `nullsrc=size=640x360:rate=${FPS}:duration=4,geq=r='mod(N,8)*32':g=16:b=16`,
    ...(audio ? ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3.9", "-c:a", "aac"] : []),
    "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-pix_fmt", "yuv420p", "-g", String(FPS),
    "-movflags", "+faststart", file,
  ]);
  return file;
}

function probe(file) {
  return JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration:stream=codec_type,codec_name", "-of", "json", file], {
      encoding: "utf8",
    }),
  );
}

// The width, height and the first pixel's red value of an 8-bit RGBA PNG from a canvas.
function readPng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString("latin1");
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9]], [8, 6], "8-bit RGBA");
    } else if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  // The first row's filter byte, then its first pixel; filters 0 (none) and 1 (sub) leave the
  // first pixel as it is.
  assert.ok(rows[0] <= 1, `row filter ${rows[0]}`);
  return { width, height, red: rows[1] };
}

describe("video frames in the real engine", () => {
  let program;
  after(async () => program?.quit());

  it("plays a clip from the asset server at its frame rate, captures an exact frame, and exports a span and the sound", async () => {
    const folders = privateFolders();
    const clips = path.join(folders.root, "clips");
    const gallery = path.join(folders.root, "Gallery");
    mkdirSync(clips);
    const clip = makeClip(clips, "clip 24 fps.mp4", { audio: true });
    const silent = makeClip(clips, "silent.mp4", { audio: false });
    program = await launch({ folders });
    const { driver } = program;
    await waitForPage(driver);
    await driver.manage().setTimeouts({ script: 90_000 });

    const url = (await invokeInPage(driver, "asset_url", { path: clip })).ok;
    assert.equal(typeof url, "string");

    // Presented-frame times while playing, then the middle of frame 2 drawn and encoded as
    // the player's capture does it.
    const seen = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const fail = (what) => done({ failed: what });
       const video = document.createElement("video");
       video.crossOrigin = "anonymous";
       video.muted = true;
       video.playsInline = true;
       video.preload = "auto";
       document.body.appendChild(video);
       video.addEventListener("error", () => fail("error " + (video.error && video.error.message)));
       const times = [];
       const onFrame = (_now, frame) => {
         times.push(frame.mediaTime);
         if (times.length < 16) return video.requestVideoFrameCallback(onFrame);
         video.pause();
         video.addEventListener("seeked", () => {
           const canvas = document.createElement("canvas");
           canvas.width = video.videoWidth;
           canvas.height = video.videoHeight;
           canvas.getContext("2d").drawImage(video, 0, 0, canvas.width, canvas.height);
           canvas.toBlob((png) => {
             if (!png) return fail("no PNG");
             const reader = new FileReader();
             reader.onload = () => done({ times, duration: video.duration, png: String(reader.result).split(",")[1] });
             reader.readAsDataURL(png);
           }, "image/png");
         }, { once: true });
         video.currentTime = 2 / ${FPS} + 0.5 / ${FPS};
       };
       if (typeof video.requestVideoFrameCallback !== "function") fail("no requestVideoFrameCallback");
       video.requestVideoFrameCallback(onFrame);
       video.src = arguments[0];
       video.play().catch((e) => fail("play refused: " + e));`,
      url,
    );
    assert.equal(seen.failed, undefined, JSON.stringify(seen));
    assert.ok(Math.abs(seen.duration - 4) < 0.05, JSON.stringify(seen.duration));
    // The steps the frame-rate meter keeps (strictly between 0 and 1 s) have a median of 1/24 s.
    const steps = seen.times.slice(1).map((t, i) => t - seen.times[i]).filter((d) => d > 0 && d < 1).sort((a, b) => a - b);
    assert.ok(steps.length >= 12, JSON.stringify(seen.times));
    assert.equal(Math.round(1 / steps[Math.floor(steps.length / 2)]), FPS, JSON.stringify(steps));

    const frame = readPng(Buffer.from(seen.png, "base64"));
    assert.deepEqual([frame.width, frame.height], [640, 360]);
    assert.ok(Math.abs(frame.red - 64) <= 12, `frame 2 is red at 64, the capture is at ${frame.red}`);

    // A span of the clip into the gallery folder.
    const trimmed = await invokeInPage(driver, "trim_video", { sourcePath: clip, startSeconds: 1.5, endSeconds: 3, folder: gallery });
    assert.ok(trimmed.ok, JSON.stringify(trimmed));
    assert.deepEqual(Object.keys(trimmed.ok).sort(), ["endSeconds", "filename", "lossless", "outputBytes", "snappedToKeyframe", "startSeconds"]);
    const span = path.join(gallery, trimmed.ok.filename);
    assert.ok(existsSync(span), span);
    const spanInfo = probe(span);
    const length = trimmed.ok.endSeconds - trimmed.ok.startSeconds;
    assert.ok(Math.abs(Number(spanInfo.format.duration) - length) < 0.15, JSON.stringify({ spanInfo, answer: trimmed.ok }));
    assert.ok(trimmed.ok.startSeconds <= 1.5 && trimmed.ok.endSeconds >= 2.9, JSON.stringify(trimmed.ok));

    const keyframes = await invokeInPage(driver, "video_keyframes", { sourcePath: clip });
    assert.deepEqual(keyframes.ok.map((t) => Math.round(t * 100) / 100), [0, 1, 2, 3]);

    // The sound track beside it; a clip without one answers the code the menu looks for.
    const audio = await invokeInPage(driver, "extract_audio", { sourcePath: clip, folder: gallery });
    assert.match(audio.ok ?? "", /\.m4a$/, JSON.stringify(audio));
    assert.deepEqual(
      probe(path.join(gallery, audio.ok)).streams.map((s) => [s.codec_type, s.codec_name]),
      [["audio", "aac"]],
    );
    assert.deepEqual(await invokeInPage(driver, "extract_audio", { sourcePath: silent, folder: gallery }), {
      error: "NO_AUDIO_TRACK",
    });
  });
});
