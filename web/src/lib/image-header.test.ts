import { describe, expect, it } from "vitest";
import { read_stored_size } from "./image-header";

const hex = (text: string) => Uint8Array.from((text.match(/../g) ?? []).map((pair) => parseInt(pair, 16)));
const blob = (...parts: Uint8Array[]) => new Blob(parts as BlobPart[]);

// The heads of real 300 × 70 files (as far as the size is read), from a common encoder; the
// JPEG up to the end of its start of frame.
const HEADS_300_BY_70: [string, string][] = [
  ["PNG", "89504e470d0a1a0a0000000d494844520000012c000000460802000000f9073e"],
  ["GIF", "4749463839612c014600f71f310000002400004800006c0000900000b40000d8"],
  ["BMP", "424d4ef600000000000036000000280000002c01000046000000010018000000"],
  ["WebP lossy", "524946468600000057454250565038207a0000007008009d012a2c0146003e91"],
  ["WebP lossless", "5249464622000000574542505650384c150000002f2b4111000710f58ffe0700"],
  ["WebP extended", "52494646aa00000057454250565038580a000000100000002b0100450000414c"],
  [
    "JPEG",
    "ffd8ffe000104a46494600010200000100010000fffe00104c61766335392e33372e31303000ffdb004300080a0a0b0a0b0d0d0d0d0d0d100f10101010" +
      "1010101010101012121215151512121210101212141415151717171515151517171919191e1e1c1c2323242b2b33ffc4004d00010100000000000000" +
      "0000000000000000060101010100000000000000000000000000000607100100000000000000000000000000000000110100000000000000000000000000000000" +
      "ffc00011080046012c03012200021100031100",
  ],
];

describe("read_stored_size", () => {
  it.each(HEADS_300_BY_70)("reads a %s header without its pixels", async (_format, head) => {
    // The rest of the file is never read: a body of zeros leaves the answer as it is.
    await expect(read_stored_size(blob(hex(head), new Uint8Array(4096)))).resolves.toEqual({ width: 300, height: 70 });
  });

  it("walks past a JPEG's metadata segments and fill bytes to a progressive start of frame", async () => {
    const jpeg = hex(HEADS_300_BY_70.at(-1)![1]);
    const frame = jpeg.slice(jpeg.length - 19);
    frame[1] = 0xc2;
    // A segment of the longest length (more than any fixed head), a short one, a fill byte.
    const longest = [hex("ffe1ffff"), new Uint8Array(0xffff - 2)];
    const short = [hex("ffe20010"), new Uint8Array(14)];
    await expect(read_stored_size(blob(hex("ffd8"), ...longest, ...short, hex("ff"), frame))).resolves.toEqual({ width: 300, height: 70 });
  });

  it("reads the old BMP core header and a top-down bitmap's negative height", async () => {
    const core = hex("424d0000000000000000000000000c0000002c014600");
    const topDown = hex("424d000000000000000036000000280000002c010000baffffff0100180000000000");
    await expect(read_stored_size(blob(core, new Uint8Array(8)))).resolves.toEqual({ width: 300, height: 70 });
    await expect(read_stored_size(blob(topDown))).resolves.toEqual({ width: 300, height: 70 });
  });

  it.each([
    ["an empty file", ""],
    ["text", "3c7376672077696474683d2231222f3e"],
    ["a PNG cut inside its signature", "89504e470d0a"],
    ["a PNG whose first chunk is not IHDR", "89504e470d0a1a0a0000000d49444154000000010000000108020000"],
    ["a RIFF file that is no WebP", "52494646aa00000057415645666d74201000000001000100401f0000"],
    ["a JPEG with no frame before its scan", "ffd8ffe000040000ffda0008"],
    ["a JPEG cut inside a segment", "ffd8ffe00010"],
    ["a JPEG whose segment length is below 2", "ffd8ffe00001ffc0"],
  ])("answers null for %s", async (_case, bytes) => {
    await expect(read_stored_size(blob(hex(bytes)))).resolves.toBeNull();
  });
});
