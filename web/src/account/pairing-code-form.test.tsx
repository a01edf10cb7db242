import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KEY_PAGE } from "@/lib/product-pages";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { type ApiStandIn, type StandInPage, installStandInTransport } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { WithEnglish } from "@/test/english";
import { useAccountStore } from "./account-store";
import { PairingCodeForm } from "./pairing-code-form";
import { installAccountStandIn } from "./test-stand-in";

const PAIRED_KEY = `kv_${"p".repeat(44)}`;
const SCENARIO = { pairing: { codes: [{ code: "ABCD-EFGH", key: PAIRED_KEY }] } };

const standIn = installAccountStandIn(SCENARIO);
let server: ApiStandIn;
let page: StandInPage;

beforeEach(() => {
  server = standIn.server;
  page = installStandInTransport(server, { handlers: { "plugin:shell|open": () => null } });
});
afterEach(() => vi.useRealTimers());

function showForm(onConnected?: () => void) {
  render(
    <WithEnglish>
      <PairingCodeForm onConnected={onConnected} />
    </WithEnglish>,
  );
  const [first, second] = screen.getAllByLabelText("Pairing code") as HTMLInputElement[];
  const button = () => screen.getByRole("button", { name: /Connect|Wait/ }) as HTMLButtonElement;
  // Typing one more character into a field.
  const type = (field: HTMLInputElement, char: string) => fireEvent.change(field, { target: { value: field.value + char } });
  const paste = (field: HTMLInputElement, text: string) =>
    fireEvent.paste(field, { clipboardData: { getData: () => text } });
  return { first, second, button, type, paste };
}

const enter = async (form: ReturnType<typeof showForm>, code: string) => {
  form.paste(form.first, code);
  await until(() => expect(form.button().disabled).toBe(false));
  fireEvent.click(form.button());
};

describe("PairingCodeForm: entering a code", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("two fields left to right, the first focused, both named Pairing code", async () => {
    const { first, second } = showForm();
    expect(first.closest("[dir]")?.getAttribute("dir")).toBe("ltr");
    expect(second.closest("[dir]")).toBe(first.closest("[dir]"));
    await until(() => expect(document.activeElement).toBe(first));
  });

  it("a paste is normalised and split four and four, the focus by its length", async () => {
    const form = showForm();
    form.paste(form.first, "ab12-cd34 ef");
    expect([form.first.value, form.second.value]).toEqual(["AB2C", "D34E"]);
    await until(() => expect(document.activeElement).toBe(form.second));

    form.paste(form.second, "x-y");
    expect([form.first.value, form.second.value]).toEqual(["XY", ""]);
    await until(() => expect(document.activeElement).toBe(form.first));
  });

  it("typing upper-cases, refuses characters outside the alphabet with a shake, and moves on at four", async () => {
    const form = showForm();
    for (const char of "ab") form.type(form.first, char);
    expect(form.first.value).toBe("AB");
    for (const refused of ["1", "0", "I", "o", "-"]) {
      form.type(form.first, refused);
      expect(form.first.value, refused).toBe("AB");
    }
    expect(form.first.dataset.shaking).toBe("true");
    for (const char of "c9") form.type(form.first, char);
    expect(form.first.value).toBe("ABC9");
    await until(() => expect(document.activeElement).toBe(form.second));
    // A fifth character does not fit.
    for (const char of "efgh") form.type(form.second, char);
    expect(form.second.dataset.shaking).toBeUndefined();
    form.type(form.second, "j");
    expect(form.second.value).toBe("EFGH");
    expect(form.second.dataset.shaking).toBe("true");
  });

  it("Backspace in the empty second field takes the last character of the first", async () => {
    const form = showForm();
    form.paste(form.first, "ABCD");
    fireEvent.keyDown(form.second, { key: "Backspace" });
    expect(form.first.value).toBe("ABC");
    await until(() => expect(document.activeElement).toBe(form.first));
    form.paste(form.first, "ABCDE");
    fireEvent.keyDown(form.second, { key: "Backspace" });
    expect([form.first.value, form.second.value]).toEqual(["ABCD", "E"]);
  });

  it("can be sent only with four and four characters", () => {
    const form = showForm();
    expect(form.button().disabled).toBe(true);
    form.paste(form.first, "ABCDEFG");
    expect(form.button().disabled).toBe(true);
    form.type(form.second, "H");
    expect(form.button().disabled).toBe(false);
  });
});

describe("PairingCodeForm: claiming", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("a good code connects its key, then calls back", async () => {
    const connected = vi.fn();
    const form = showForm(connected);
    await enter(form, "abcd-efgh");
    await until(() => expect(connected).toHaveBeenCalledTimes(1));
    expect(useAccountStore.getState()).toMatchObject({ status: "connected", apiKey: PAIRED_KEY });
    const claim = server.journal().find((r) => r.path === "/v1/pairing/claim")!;
    expect(claim.body).toBe('{"code":"ABCD-EFGH"}');
    expect(claim.headers["content-type"]).toBe("application/json");
  });

  it("a refused code is invalid or expired: the fields emptied, the first focused, a new code offered", async () => {
    const form = showForm();
    await enter(form, "ZZZZ-ZZZZ");
    await screen.findByText("That code is invalid or has expired.");
    expect([form.first.value, form.second.value]).toEqual(["", ""]);
    await until(() => expect(document.activeElement).toBe(form.first));
    fireEvent.click(screen.getByRole("button", { name: "Get a new code" }));
    expect(page.fake.callsTo("plugin:shell|open")[0].args).toMatchObject({ path: KEY_PAGE });
    // The next edit clears the error.
    form.type(form.first, "a");
    expect(screen.queryByText("That code is invalid or has expired.")).toBeNull();
  });

  it('"rate_limited" blocks the form for the time of "Retry-After", 30 s when there is none to read', async () => {
    const limited = { status: 429, error: "too many attempts", code: "rate_limited" };
    const cases: [name: string, answer: Record<string, unknown>, wait: RegExp][] = [
      ["120 seconds", { ...limited, retryAfter: 120 }, /^Wait 120s$/],
      ["absent", limited, /^Wait 30s$/],
      ["an HTTP-date 90 s ahead", { ...limited, retryAfterDate: 90 }, /^Wait (89|90)s$/],
      ["-1", { ...limited, headers: { "Retry-After": "-1" } }, /^Wait 30s$/],
      ["abc", { ...limited, headers: { "Retry-After": "abc" } }, /^Wait 30s$/],
    ];
    for (const [name, answer, wait] of cases) {
      server.patchScenario({ routes: { "POST /v1/pairing/claim": answer } });
      const form = showForm();
      await enter(form, "ABCD-EFGH");
      await until(() => expect(form.button().textContent, name).toMatch(wait));
      expect(form.button().disabled).toBe(true);
      expect(form.first.disabled && form.second.disabled).toBe(true);
      expect(screen.getByText("Too many attempts. Please wait a moment.")).toBeTruthy();
      expect(form.button().querySelector("svg"), name).toBeNull();
      document.body.innerHTML = "";
    }
  });

  it("without an answer the form is usable again and says the server cannot be reached", async () => {
    server.patchScenario({ routes: { "POST /v1/pairing/claim": "reset" } });
    const form = showForm();
    await enter(form, "ABCD-EFGH");
    await screen.findByText("Can't reach the Korvane servers. Check your internet connection and try again.");
    expect([form.first.value, form.second.value]).toEqual(["ABCD", "EFGH"]);
    expect(form.button().disabled).toBe(false);
    expect(useAccountStore.getState().status).toBe("disconnected");
  });

  it("an answer without a key is the server's fault, and connects nothing", async () => {
    server.patchScenario({ routes: { "POST /v1/pairing/claim": { json: { api_key: "not a key" } } } });
    const form = showForm();
    await enter(form, "ABCD-EFGH");
    await screen.findByText("The server had a problem handling that request. Please try again in a moment.");
    expect(page.keyring.stored).toBeNull();
    expect(useAccountStore.getState().status).toBe("disconnected");
  });
});

describe("PairingCodeForm: the countdown", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("counts down by one each second, the button showing a spinner only while busy", async () => {
    vi.useFakeTimers();
    let answer!: (value: unknown) => void;
    const pieces = [btoa('{"error":"too many attempts","code":"rate_limited"}')];
    installFakeTransport({
      interface_api_base: () => "https://api.example.test",
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => new Promise((resolve) => (answer = resolve)),
      "plugin:http|fetch_read_body": () => pieces.shift() ?? null,
      "plugin:http|fetch_cancel_body": () => null,
    });
    const form = showForm();
    form.paste(form.first, "ABCDEFGH");
    fireEvent.click(form.button());
    await until(() => expect(answer).toBeDefined());
    expect(form.button().querySelector(".animate-spin")).not.toBeNull();
    expect(form.first.disabled).toBe(true);
    await act(async () => answer({ status: 429, statusText: "", url: "", headers: [["retry-after", "2"]], rid: 2 }));
    await until(() => expect(form.button().textContent).toBe("Wait 2s"));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(form.button().textContent).toBe("Wait 1s");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(form.button().textContent).toBe("Connect");
    expect(form.button().disabled).toBe(false);
    expect(form.button().querySelector("svg")).not.toBeNull();
  });
});
