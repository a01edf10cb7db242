// "Enhance" and "Use my original" against the stand-in API server, with a fake clock.

import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { DEFAULT_KEY } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { TooltipProvider } from "@/components/ui/tooltip";
import { WithEnglish, englishI18n } from "@/test/english";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { PromptEnhancer } from "./prompt-enhancer";

const t = (key: string) => englishI18n.t(key);

let server: ApiStandIn;
beforeAll(async () => {
  server = await startApiServer({});
}, SERVER_TEST_TIMEOUT_MS);
afterAll(() => server.close());

const clock = () => {
  let now = 0;
  return { now: () => now, sleep: async (ms: number) => void (now += ms), random: () => 0.5 };
};

async function connect(scenario: Record<string, unknown>) {
  server.setScenario(scenario);
  installStandInTransport(server, {});
  await useAccountStore.getState().connect(DEFAULT_KEY);
  await until(() => expect(server.journal().every((r) => r.status !== null)).toBe(true));
}

function Field({ initial }: { initial: string }) {
  const [prompt, setPrompt] = useState(initial);
  return (
    <WithEnglish>
      <TooltipProvider>
        <textarea aria-label="prompt" value={prompt} onChange={(event) => setPrompt(event.target.value)} />
        <PromptEnhancer prompt={prompt} modality="image" onApply={setPrompt} callOptions={clock()} />
      </TooltipProvider>
    </WithEnglish>
  );
}

const field = () => screen.getByLabelText("prompt") as HTMLTextAreaElement;
const enhanceButton = () => document.querySelector<HTMLButtonElement>("[data-enhance-button]")!;

it("enhancing twice and then using the original restores the text from before the first", async () => {
  await connect({});
  render(<Field initial="a fox" />);
  screen.getByText(t("prompt.enhanceHint"), { selector: "p" });
  fireEvent.click(enhanceButton());
  await until(() => expect(field().value).toBe("Enhanced: a fox"));
  expect(enhanceButton().textContent).toBe(t("prompt.enhanced"));
  // The hint gives way once something was enhanced.
  expect(screen.queryByText(t("prompt.enhanceHint"), { selector: "p" })).toBeNull();
  fireEvent.click(enhanceButton());
  await until(() => expect(field().value).toBe("Enhanced: Enhanced: a fox"));
  fireEvent.click(screen.getByRole("button", { name: t("prompt.revert") }));
  expect(field().value).toBe("a fox");
  expect(screen.queryByRole("button", { name: t("prompt.revert") })).toBeNull();
  expect(server.journal().filter((r) => r.path === "/v1/enhance")).toHaveLength(2);
});

it("is off while the prompt is blank", async () => {
  await connect({});
  render(<Field initial="   " />);
  expect(enhanceButton().disabled).toBe(true);
  fireEvent.change(field(), { target: { value: "x" } });
  expect(enhanceButton().disabled).toBe(false);
});

it.each([
  ["a failure without a known code", { status: 500, error: "boom" }, "prompt.enhanceFailed"],
  ["a known code", { status: 402, error: "no credits", code: "insufficient_credits" }, "backendErrors.insufficientCredits"],
])("shows %s and leaves the prompt as it was", async (_name, answer, key) => {
  await connect({ routes: { "POST /v1/enhance": answer } });
  render(<Field initial="keep me" />);
  fireEvent.click(enhanceButton());
  expect((await screen.findByRole("alert")).textContent).toBe(t(key));
  expect(field().value).toBe("keep me");
  expect(enhanceButton().disabled).toBe(false);
});
