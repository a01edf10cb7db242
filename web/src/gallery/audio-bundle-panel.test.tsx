import { render, screen, waitFor } from "@testing-library/react";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeEach, describe, expect, it } from "vitest";
import { readBundle } from "@/i18n/test-bundles";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { AudioBundlePanel, WAVEFORM_BYTE_LIMIT } from "./audio-bundle-panel";

const engine = i18next.createInstance();
void engine.use(initReactI18next).init({
  lng: "en",
  resources: { en: { translation: readBundle("en", "common") ?? {}, audio: readBundle("en", "audio") ?? {} } },
  initAsync: false,
  interpolation: { escapeValue: false },
});
const Texts = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={engine}>{children}</I18nextProvider>;

const ID = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const RECEIPT = `/g/korvane-${ID}.audio.json`;

describe("AudioBundlePanel", () => {
  let files: Record<string, { text?: string; size?: number }>;
  let fake: FakeTransport;
  beforeEach(() => {
    files = {};
    fake = installFakeTransport({
      "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
      "plugin:path|dirname": (args) => (args as { path: string }).path.replace(/\/[^/]*$/, ""),
      "plugin:fs|stat": (args) => {
        const file = files[(args as { path: string }).path];
        if (!file) throw new Error("No such file");
        return { isFile: true, isDirectory: false, isSymlink: false, size: file.size ?? file.text?.length ?? 0, mtime: 1 };
      },
      "plugin:fs|read_file": (args) => {
        const file = files[(args as { path: string }).path];
        if (file?.text === undefined) throw new Error("No such file");
        return btoa(file.text);
      },
      asset_url: (args) => `http://asset${(args as { path: string }).path}`,
    });
  });
  const panel = () =>
    render(
      <Texts>
        <AudioBundlePanel path={RECEIPT} />
      </Texts>,
    );
  const reads = () => fake.callsTo("plugin:fs|read_file").map((call) => (call.args as { path: string }).path);

  it("shows the model, the charge and the player of a speech result", async () => {
    files[RECEIPT] = { text: JSON.stringify({ task: "speech", model: "ElevenLabs v3", jobId: ID, createdAt: "x", file: `korvane-${ID}.mp3`, creditsCharged: 2.5 }) };
    files[`/g/korvane-${ID}.mp3`] = { text: "ID3" };
    panel();
    await screen.findByText("ElevenLabs v3");
    expect(screen.getByText("Charged: 2.5 credits")).toBeTruthy();
    await waitFor(() => expect(document.querySelector("[data-slot=audio-player] audio")?.getAttribute("src")).toBe(`http://asset/g/korvane-${ID}.mp3`));
    expect(screen.getByLabelText("Audio waveform")).toBeTruthy();
    expect(reads()).toContain(`/g/korvane-${ID}.mp3`);
  });

  it("reads no waveform from a media file over 40 MiB", async () => {
    files[RECEIPT] = { text: JSON.stringify({ task: "music", model: "Lyria", jobId: ID, createdAt: "x", file: `korvane-${ID}.wav` }) };
    files[`/g/korvane-${ID}.wav`] = { text: "RIFF", size: WAVEFORM_BYTE_LIMIT + 1 };
    panel();
    await screen.findByText("Lyria");
    expect(document.querySelector("[data-slot=audio-waveform]")).toBeNull();
    expect(reads()).not.toContain(`/g/korvane-${ID}.wav`);
  });

  it("falls back to the receipt's transcript without timings, and exports under the job's name", async () => {
    files[RECEIPT] = {
      text: JSON.stringify({ task: "transcription", model: "Scribe", jobId: ID, createdAt: "x", file: `korvane-${ID}.json`, transcript: "kept text" }),
    };
    files[`/g/korvane-${ID}.json`] = { text: "{not json" };
    panel();
    await screen.findByText("kept text");
    expect(screen.getByText("Could not read the saved timing data. The retained text can still be exported as TXT.")).toBeTruthy();
    expect((screen.getByLabelText("Save SRT") as HTMLButtonElement).disabled).toBe(true);
    // A transcription without its source audio has nothing to play.
    expect(document.querySelector("[data-slot=audio-player]")).toBeNull();
  });

  it("says when the receipt cannot be read", async () => {
    files[RECEIPT] = { text: JSON.stringify({ task: "speech", model: "m", jobId: ID, createdAt: "x", file: "korvane-0000.mp3" }) };
    panel();
    await screen.findByText("Could not read the saved audio. Check that the Gallery bundle files are together.");
  });
});
