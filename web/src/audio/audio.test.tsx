import { act, fireEvent, render, screen } from "@testing-library/react";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flattenBundle } from "@/i18n/catalogue-check";
import { readBundle } from "@/i18n/test-bundles";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { deferred } from "@/test/deferred";
import { format_audio_length, format_audio_time } from "./audio-player";
import { waveform_peaks } from "./audio-waveform";
import { TranscriptExport, transcript_file_text } from "./transcript-export";

const engine = i18next.createInstance();
void engine.use(initReactI18next).init({
  lng: "en",
  resources: { en: { audio: readBundle("en", "audio") ?? {} } },
  initAsync: false,
  interpolation: { escapeValue: false },
});
const WithAudioTexts = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={engine}>{children}</I18nextProvider>;

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("the audio texts", () => {
  it("hold the same keys and placeholders in English and Persian", () => {
    const english = flattenBundle(readBundle("en", "audio"));
    const persian = flattenBundle(readBundle("fa", "audio"));
    expect(Object.keys(persian).sort()).toEqual(Object.keys(english).sort());
    for (const [key, text] of Object.entries(english)) expect(placeholders(persian[key]), key).toEqual(placeholders(text));
  });
});

describe("the player and the waveform", () => {
  it.each([
    [0, "0:00"],
    [7.9, "0:07"],
    [750, "12:30"],
    [Number.NaN, "0:00"],
    [-3, "0:00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(format_audio_time(seconds)).toBe(text);
  });

  it.each([
    [0, "0:00"],
    [0.5, "0:01"],
    [2.99997, "0:03"],
    [3.4, "0:03"],
    [749.6, "12:30"],
    [Number.NaN, "0:00"],
  ])("a length of %s s reads %s", (seconds, text) => {
    expect(format_audio_length(seconds)).toBe(text);
  });

  it("takes the loudest absolute sample of each equal slice", () => {
    const samples = new Float32Array([0.1, -0.9, 0.2, 0.3, -0.05, 0.5, 0, 0]);
    expect(waveform_peaks(samples, 4).map((peak) => Number(peak.toFixed(2)))).toEqual([0.9, 0.3, 0.5, 0]);
    expect(waveform_peaks(new Float32Array(1000))).toHaveLength(200);
  });
});

describe("the transcript export", () => {
  let written: { path: string; text: string }[];
  let savePath: ReturnType<typeof deferred<string | null>>;
  let dialogs: unknown[];
  beforeEach(() => {
    written = [];
    dialogs = [];
    savePath = deferred<string | null>();
    installFakeTransport({
      "plugin:dialog|save": (args) => {
        dialogs.push((args as { options: unknown }).options);
        return savePath.promise;
      },
      "plugin:fs|write_file": (args) => {
        const { path, data } = args as { path: string; data: string };
        if (path.startsWith("/readonly")) throw new Error("Permission denied");
        written.push({ path, text: new TextDecoder().decode(Uint8Array.from(atob(data), (c) => c.charCodeAt(0))) });
        return null;
      },
    });
  });

  const captions = [{ start: 0.0015, end: 1, text: "a --> b" }];

  it("writes the text as TXT and the captions as subtitles", () => {
    expect(transcript_file_text("txt", "as it is\n", captions)).toBe("as it is\n");
    expect(transcript_file_text("srt", "", captions)).toBe("1\n00:00:00,002 --> 00:00:01,000\na → b\n");
  });

  it("proposes the bundle's name with one filter and writes the chosen file", async () => {
    render(
      <WithAudioTexts>
        <TranscriptExport text="hello" captions={captions} fileName="Korvane-transcript-abc" />
      </WithAudioTexts>,
    );
    fireEvent.click(screen.getByLabelText("Save VTT"));
    await act(async () => savePath.resolve("/out/t.vtt"));
    await screen.findByText("Convert locally — no credits required.");
    await vi.waitFor(() => expect(written).toHaveLength(1));
    expect(dialogs[0]).toEqual({ defaultPath: "Korvane-transcript-abc.vtt", filters: [{ name: "VTT", extensions: ["vtt"] }] });
    expect(written[0]).toEqual({ path: "/out/t.vtt", text: "WEBVTT\n\n1\n00:00:00.002 --> 00:00:01.000\na → b\n" });
  });

  it("offers only TXT without timings and says when the file cannot be written", async () => {
    render(
      <WithAudioTexts>
        <TranscriptExport text="hello" captions={[]} />
      </WithAudioTexts>,
    );
    expect((screen.getByLabelText("Save SRT") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Word timings are unavailable. TXT export is available; subtitles need timings.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Save TXT"));
    await act(async () => savePath.resolve("/readonly/t.txt"));
    await screen.findByText("Could not save the file. Choose a writable folder.");
    expect(dialogs[0]).toMatchObject({ defaultPath: "Korvane-transcript.txt" });
  });
});
