// The audio view against the stand-in API server: the quote follows the inputs (an edit drops
// it and turns Create off until the new one is in), and a list that cannot be fetched leaves
// the fallback models with the note and no quote.

import { fireEvent, render, screen } from "@testing-library/react";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_KEY } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { TooltipProvider } from "@/components/ui/tooltip";
import { readBundle } from "@/i18n/test-bundles";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { AudioView } from "./audio-view";

const engine = i18next.createInstance();
void engine.use(initReactI18next).init({
  lng: "en",
  resources: { en: { translation: readBundle("en", "common") ?? {}, audio: readBundle("en", "audio") ?? {} } },
  initAsync: false,
  interpolation: { escapeValue: false },
});
const Texts = ({ children }: { children: ReactNode }) => (
  <I18nextProvider i18n={engine}>
    <TooltipProvider>{children}</TooltipProvider>
  </I18nextProvider>
);

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

async function open(scenario: Record<string, unknown>) {
  server.setScenario(scenario);
  installStandInTransport(server);
  await useAccountStore.getState().connect(DEFAULT_KEY);
  render(
    <Texts>
      <AudioView task="speech" />
    </Texts>,
  );
  return (await until(() => {
    const button = document.querySelector<HTMLButtonElement>("[data-audio-create]");
    expect(button).not.toBeNull();
    return button;
  })) as HTMLButtonElement;
}

const quoteText = () => document.querySelector('[data-slot="audio-quote"]')?.textContent;
const estimates = () => server.journal().filter((r) => r.path === "/v1/audio/estimate");

describe("the audio view", () => {
  it(
    "drops the quote on an edit and turns Create on again only with the new quote",
    async () => {
      const create = await open({ audio: { estimates: { "gemini-audio-speech": { credits: 4, reservation: true } } } });
      await until(() => expect(server.journal().some((r) => r.path === "/v1/audio/models" && r.status === 200)).toBe(true));
      // The answer is in the journal before the page has taken it: the list is the server's once
      // the fallback's note is gone.
      await until(() => expect(document.querySelector('[data-slot="audio-note"]')).toBeNull());
      const text = screen.getByLabelText("Exact speech text");
      fireEvent.change(text, { target: { value: "Hello" } });
      expect(quoteText()).toBe("Checking…");
      await until(() => expect(quoteText()).toContain("Reserve up to 4 credits"));
      expect(screen.getByText("Unused reservation is returned after actual usage is known. No separate prompt-enhancer charge.")).toBeTruthy();
      expect(create.disabled).toBe(false);

      fireEvent.change(text, { target: { value: "Hello there" } });
      expect(create.disabled).toBe(true);
      expect(quoteText()).toBe("Checking…");
      await until(() => expect(create.disabled).toBe(false));
      expect(estimates()).toHaveLength(2);
      expect(JSON.parse(estimates()[1]?.multipart?.[0]?.value as string).input.text).toBe("Hello there");
    },
    SERVER_TEST_TIMEOUT_MS,
  );

  it(
    "keeps the fallback models, asks no quote and says why when the list cannot be fetched",
    async () => {
      const create = await open({ routes: { "GET /v1/audio/models": { status: 500 } } });
      await until(() =>
        expect(
          screen.getByText("Connect to the updated backend to get audio prices and create audio. You can explore the controls now."),
        ).toBeTruthy(),
      );
      fireEvent.change(screen.getByLabelText("Exact speech text"), { target: { value: "Hello" } });
      expect(quoteText()).toBe("");
      expect(create.disabled).toBe(true);
      expect(document.querySelector("#audio-model")?.textContent).toContain("Gemini 3.8 Flash-Lite TTS");
      expect(estimates()).toHaveLength(0);
    },
    SERVER_TEST_TIMEOUT_MS,
  );
});
