import { beforeEach, describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import {
  audio_bundle_files,
  audio_receipt_problem,
  build_captions,
  parse_transcript,
  read_audio_receipt,
  read_transcript_bundle,
  subtitle_file,
  subtitle_time,
} from "./audio-bundle";

const ID = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const receipt = (extra: Record<string, unknown> = {}) => ({
  task: "speech",
  model: "ElevenLabs v3",
  jobId: ID,
  createdAt: "2026-01-02T09:30:00.000Z",
  file: `korvane-${ID}.mp3`,
  ...extra,
});

describe("the audio receipt rules", () => {
  it.each([
    ["a whole bundle", receipt({ sourceFile: `korvane-${ID}.source.wav`, creditsCharged: 2.5 }), null],
    ["a transcription with its text file", receipt({ task: "transcription", file: `korvane-${ID}.json`, textFile: `korvane-${ID}.txt` }), null],
    ["an unknown task", receipt({ task: "sing" }), "Invalid audio receipt"],
    ["a model that is not a text", receipt({ model: 7 }), "Invalid audio receipt"],
    ["negative credits", receipt({ creditsCharged: -1 }), "Invalid audio receipt"],
    ["a transcript that is not a text", receipt({ transcript: ["x"] }), "Invalid audio receipt"],
    ["a list instead of an object", [receipt()], "Invalid audio receipt"],
    ["a result with an unknown extension", receipt({ file: `korvane-${ID}.exe` }), "Invalid audio bundle"],
    ["a result name that walks out of the folder", receipt({ file: `korvane-${ID}.mp3/../../x` }), "Invalid audio bundle"],
    ["a result name with a folder in front", receipt({ file: `../korvane-${ID}.mp3` }), "Invalid audio bundle"],
    ["another job's result", receipt({ file: "korvane-1111.mp3" }), "Mismatched audio receipt"],
    ["another job's source", receipt({ sourceFile: "korvane-1111.source.wav" }), "Mismatched source receipt"],
    ["a source that is a number", receipt({ sourceFile: 12 }), "Mismatched source receipt"],
    ["a source name that walks out", receipt({ sourceFile: `korvane-${ID}.source.mp3/../../x` }), "Invalid source bundle"],
    ["a source with a trailing part", receipt({ sourceFile: `korvane-${ID}.source.wav.sh` }), "Invalid source bundle"],
    ["a text file of another name", receipt({ textFile: `korvane-${ID}.txt/../x` }), "Invalid transcript text file"],
    ["an upper-case job id", receipt({ jobId: ID.toUpperCase(), file: `korvane-${ID.toUpperCase()}.mp3` }), "Invalid audio bundle"],
  ])("%s", (_, value, problem) => {
    expect(audio_receipt_problem(value)).toBe(problem);
  });
});

describe("reading a bundle back", () => {
  let files: Record<string, string>;
  beforeEach(() => {
    files = {};
    installFakeTransport({
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:path|dirname": (args) => (args as { path: string }).path.replace(/\/[^/]*$/, ""),
      "plugin:fs|read_file": (args) => {
        const text = files[(args as { path: string }).path];
        if (text === undefined) throw new Error("No such file");
        return btoa(unescape(encodeURIComponent(text)));
      },
      "plugin:fs|stat": (args) => {
        const text = files[(args as { path: string }).path];
        if (text === undefined) throw new Error("No such file");
        return { isFile: true, isDirectory: false, isSymlink: false, size: text.length, mtime: 1 };
      },
      asset_url: (args) => `http://asset${(args as { path: string }).path}`,
    });
  });

  it("points at the source when there is one, else at the result", async () => {
    files[`/g/korvane-${ID}.audio.json`] = JSON.stringify(receipt({ sourceFile: `korvane-${ID}.source.wav` }));
    const read = await read_audio_receipt(`/g/korvane-${ID}.audio.json`);
    expect(read.mediaPath).toBe(`/g/korvane-${ID}.source.wav`);
    expect(read.mediaUrl).toBe(`http://asset/g/korvane-${ID}.source.wav`);
    files[`/g/korvane-${ID}.audio.json`] = JSON.stringify(receipt());
    expect((await read_audio_receipt(`/g/korvane-${ID}.audio.json`)).mediaPath).toBe(`/g/korvane-${ID}.mp3`);
  });

  it("refuses a receipt that is not JSON", async () => {
    files["/g/r.audio.json"] = "{";
    await expect(read_audio_receipt("/g/r.audio.json")).rejects.toThrow("Invalid audio receipt");
  });

  it("lists the bundle's files for the trash, the receipt last, and refuses names that leave the folder", async () => {
    const path = `/g/korvane-${ID}.audio.json`;
    const full = receipt({ task: "transcription", file: `korvane-${ID}.json`, sourceFile: `korvane-${ID}.source.webm`, textFile: `korvane-${ID}.txt` });
    expect(await audio_bundle_files(path, full as never)).toEqual([
      `/g/korvane-${ID}.json`,
      `/g/korvane-${ID}.source.webm`,
      `/g/korvane-${ID}.txt`,
      path,
    ]);
    for (const name of ["..", ".", "a/b", ""]) {
      await expect(audio_bundle_files(path, receipt({ file: name }) as never)).rejects.toThrow("Invalid audio bundle");
    }
  });

  it("reads a transcript with its captions, and refuses other bundles and oversized files", async () => {
    const transcription = receipt({ task: "transcription", file: `korvane-${ID}.json` }) as never;
    files[`/g/korvane-${ID}.json`] = JSON.stringify({ text: "hello there", words: [{ text: "hello", start: 0, end: 0.5 }, { text: "there", start: 0.5, end: 1 }] });
    expect(await read_transcript_bundle("/g", transcription)).toEqual({
      text: "hello there",
      captions: [{ start: 0, end: 1, text: "hello there" }],
    });
    await expect(read_transcript_bundle("/g", receipt() as never)).rejects.toThrow("Invalid transcript bundle");
    files[`/g/korvane-${ID}.json`] = "x".repeat(10 * 1024 * 1024 + 1);
    await expect(read_transcript_bundle("/g", transcription)).rejects.toThrow("Transcript too large");
  });
});

describe("transcripts and captions", () => {
  it("keeps only well-formed words", () => {
    const parsed = parse_transcript({
      text: "a b",
      words: [{ text: "a", start: 0, end: 1 }, "junk", { text: "b", start: "1", end: 2 }, { text: "c", start: 1, end: 2, type: 3 }],
    });
    expect(parsed.captions).toEqual([{ start: 0, end: 1, text: "a" }]);
    expect(() => parse_transcript({ words: [] })).toThrow("invalid-transcript");
  });

  it("closes a caption at 9 words or when it would run past 5 seconds", () => {
    const words = Array.from({ length: 10 }, (_, i) => ({ text: `w${i}`, start: i, end: i + 1 }));
    expect(build_captions(words)).toEqual([
      { start: 0, end: 5, text: "w0 w1 w2 w3 w4" },
      { start: 5, end: 10, text: "w5 w6 w7 w8 w9" },
    ]);
    const quick = Array.from({ length: 10 }, (_, i) => ({ text: `q${i}`, start: i * 0.1, end: i * 0.1 + 0.1 }));
    expect(build_captions(quick).map((c) => c.text.split(" ").length)).toEqual([9, 1]);
  });

  it("skips spacing entries and unusable times", () => {
    expect(
      build_captions([
        { text: " ", start: 0, end: 1, type: "spacing" },
        { text: "back", start: 2, end: 1 },
        { text: "neg", start: -1, end: 1 },
        { text: "nan", start: Number.NaN, end: 1 },
        { text: "ok", start: 1, end: 2, type: "word" },
      ]),
    ).toEqual([{ start: 1, end: 2, text: "ok" }]);
  });
});

describe("subtitle files", () => {
  it.each([
    [0.0015, "srt", "00:00:00,002"],
    [0.0015, "vtt", "00:00:00.002"],
    [3661.2345, "srt", "01:01:01,235"],
    [59.9996, "vtt", "00:01:00.000"],
  ] as const)("%s s in %s is %s", (seconds, format, text) => {
    expect(subtitle_time(seconds, format)).toBe(text);
  });

  it("numbers the usable cues, cleans their text and replaces the arrow", () => {
    const captions = [
      { start: 0, end: 1.5, text: " one -->\r\n\r\n\r\ntwo " },
      { start: 2, end: 2, text: "zero length" },
      { start: 3, end: 4, text: "   " },
      { start: 4, end: 5, text: "three" },
    ];
    expect(subtitle_file(captions, "srt")).toBe("1\n00:00:00,000 --> 00:00:01,500\none →\ntwo\n\n2\n00:00:04,000 --> 00:00:05,000\nthree\n");
    expect(subtitle_file(captions, "vtt")).toBe(
      "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.500\none →\ntwo\n\n2\n00:00:04.000 --> 00:00:05.000\nthree\n",
    );
    expect(subtitle_file([{ start: 0, end: 1, text: "a\rb\r\rc" }], "srt")).toBe("1\n00:00:00,000 --> 00:00:01,000\na\nb\nc\n");
    expect(() => subtitle_file([{ start: 1, end: 0, text: "x" }], "srt")).toThrow("missing-transcript-timings");
  });
});
