import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KEY_PAGE, PRICING_PAGE } from "@/lib/product-pages";
import { bytesToBase64 } from "@/platform/base64";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { type ApiStandIn, type StandInPage, installStandInTransport } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { WithEnglish } from "@/test/english";
import { AccountView, MALFORMED_LINK_MESSAGE_MS, USAGE_REFRESH_MS } from "./account-view";
import { useAccountStore } from "./account-store";
import { handle_activation_link, usePendingActivationStore } from "./activation";
import { installAccountStandIn } from "./test-stand-in";

const KEY_A = `kv_${"a".repeat(40)}WXYZ`;
const KEY_B = `kv_${"b".repeat(44)}`;
const USAGE = [
  { model_id: "img-1", modality: "image", operation: "generate", credits_charged_milli: 2500, status: "succeeded", created_at: new Date().toISOString() },
  { model_id: "enhance", modality: "text", operation: "enhance", credits_charged: 1, status: "refunded", created_at: new Date().toISOString() },
];
const SCENARIO = {
  accounts: [
    { id: "a", key: KEY_A, credits_remaining: 40, credits_total: 50, usage: USAGE },
    { id: "b", key: KEY_B, credits_remaining: 5, credits_total: 0 },
  ],
};

const standIn = installAccountStandIn(SCENARIO);
let server: ApiStandIn;
let page: StandInPage;
let clipboard: string | Error;

beforeEach(() => {
  server = standIn.server;
  useConnectionStatusStore.setState({ status: "connected" });
  clipboard = "";
  page = installStandInTransport(server, {
    handlers: {
      "plugin:shell|open": () => null,
      "plugin:clipboard-manager|read_text": () => {
        if (clipboard instanceof Error) throw clipboard.message;
        return clipboard;
      },
    },
  });
});
afterEach(() => vi.useRealTimers());

const showView = () =>
  render(
    <WithEnglish>
      <AccountView />
    </WithEnglish>,
  );
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const opened = () => page.fake.callsTo("plugin:shell|open").map((c) => (c.args as { path: string }).path);

describe("AccountView: connecting", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("offers a code or a pasted key, the key page hint, the connection and the pricing page", () => {
    showView();
    expect(screen.getByRole("heading", { name: "Account" })).toBeTruthy();
    expect(screen.getByText("Connect the API key from your purchase to enable image generation.")).toBeTruthy();
    expect(button("Connect with a code")).toBeTruthy();
    expect(button("Paste access key")).toBeTruthy();
    expect(screen.getByText(/korvane\.com\/key/)).toBeTruthy();
    expect(screen.getByText("Connected")).toBeTruthy();
    fireEvent.click(button("Haven't bought credits yet?"));
    expect(opened()).toEqual([PRICING_PAGE]);
  });

  it("connects with a code and comes back to the choice; Back leaves the code form", async () => {
    showView();
    fireEvent.click(button("Connect with a code"));
    expect(screen.getAllByLabelText("Pairing code")).toHaveLength(2);
    fireEvent.click(button("Back"));
    expect(screen.queryByLabelText("Pairing code")).toBeNull();

    server.setScenario({ ...SCENARIO, pairing: { codes: [{ code: "ABCD-EFGH", key: KEY_A }] } });
    fireEvent.click(button("Connect with a code"));
    const [first] = screen.getAllByLabelText("Pairing code");
    fireEvent.paste(first, { clipboardData: { getData: () => "ABCDEFGH" } });
    fireEvent.click(button("Connect"));
    await screen.findByRole("button", { name: "Disconnect" });
    await act(() => useAccountStore.getState().disconnect());
    expect(button("Connect with a code")).toBeTruthy();
  });

  it("connects a pasted key, trimmed, and empties the field; a refused key shows why", async () => {
    showView();
    fireEvent.click(button("Paste access key"));
    const field = screen.getByPlaceholderText("Paste your API key") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(button("Connect").disabled).toBe(true);

    fireEvent.change(field, { target: { value: `  kv_${"u".repeat(44)} ` } });
    fireEvent.click(button("Connect"));
    await screen.findByText("Your account could not be verified. Please reconnect your account and try again.");
    expect(server.journal().at(-1)!.headers["x-korvane-api-key"]).toBe(`kv_${"u".repeat(44)}`);
    expect(field.value).not.toBe("");

    server.patchScenario({ routes: { "GET /v1/me": [{ status: 500, error: "odd", code: "odd_code" }, "real"] } });
    fireEvent.click(button("Connect"));
    await screen.findByText("Couldn't connect. Check your key and try again.");

    fireEvent.change(field, { target: { value: KEY_A } });
    fireEvent.click(button("Connect"));
    await screen.findByRole("button", { name: "Disconnect" });
    expect(page.keyring.stored).toBe(KEY_A);
  });

  it("pastes the clipboard's text into the field, trimmed; a failed read changes nothing", async () => {
    showView();
    fireEvent.click(button("Paste access key"));
    const field = screen.getByPlaceholderText("Paste your API key") as HTMLInputElement;
    clipboard = "  some text \n";
    fireEvent.click(button("Paste from clipboard"));
    await until(() => expect(field.value).toBe("some text"));
    clipboard = new Error("no text");
    fireEvent.click(button("Paste from clipboard"));
    await act(async () => undefined);
    expect(field.value).toBe("some text");
  });

  it("offers a key found in the clipboard when the view opens, in paste mode", async () => {
    clipboard = `\n${KEY_B}  `;
    showView();
    await until(() => expect(page.fake.callsTo("plugin:clipboard-manager|read_text")).toHaveLength(1));
    expect(screen.queryByText("Access code found in clipboard — use it?")).toBeNull();
    fireEvent.click(button("Paste access key"));
    await screen.findByText("Access code found in clipboard — use it?");
    fireEvent.click(button("Cancel"));
    expect(screen.queryByText("Access code found in clipboard — use it?")).toBeNull();
    expect(server.journal().filter((r) => r.headers["x-korvane-api-key"] === KEY_B)).toEqual([]);
  });

  it('"Use it" connects the clipboard\'s key', async () => {
    clipboard = KEY_B;
    showView();
    fireEvent.click(button("Paste access key"));
    fireEvent.click(await screen.findByRole("button", { name: "Use it" }));
    await screen.findByRole("button", { name: "Disconnect" });
    expect(useAccountStore.getState().apiKey).toBe(KEY_B);
  });

  it("does not look at the clipboard while connected, and drops an answer that comes after the view closed", async () => {
    await useAccountStore.getState().connect(KEY_A);
    clipboard = KEY_B;
    const connectedView = showView();
    connectedView.unmount();
    expect(page.fake.callsTo("plugin:clipboard-manager|read_text")).toHaveLength(0);

    await act(() => useAccountStore.getState().disconnect());
    let answer!: (text: string) => void;
    page.fake.setHandler("plugin:clipboard-manager|read_text", () => new Promise((resolve) => (answer = resolve)));
    const view = showView();
    await until(() => expect(answer).toBeDefined());
    view.unmount();
    answer(KEY_B);
    showView();
    fireEvent.click(button("Paste access key"));
    await act(async () => undefined);
    expect(screen.queryByText("Access code found in clipboard — use it?")).toBeNull();
  });

  it("an activation link while the paste form is open keeps the form and shows the new status", async () => {
    showView();
    fireEvent.click(button("Paste access key"));
    await act(() => handle_activation_link(`korvane://activate?key=${KEY_A.slice(0, 10)}`));
    expect(screen.getByText("That activation link isn't valid.")).toBeTruthy();
    server.patchScenario({ routes: { "GET /v1/me": { status: 500, error: "boom", code: "server_error" } } });
    await act(() => handle_activation_link(`korvane://activate?key=${KEY_A}`));
    expect(screen.getByPlaceholderText("Paste your API key")).toBeTruthy();
    expect(screen.getByText("The server had a problem handling that request. Please try again in a moment.")).toBeTruthy();
  });
});

describe("AccountView: connected", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("shows the balance, the masked key with its reveal, the leaked-key page and the usage", async () => {
    await useAccountStore.getState().connect(KEY_A);
    showView();
    const card = document.querySelector("[data-credits-card]") as HTMLElement;
    expect(within(card).getByText("40")).toBeTruthy();
    expect(within(card).getByText("of 50")).toBeTruthy();
    expect(card.querySelector("[data-credits-bar]")?.getAttribute("data-credits-bar")).toBe("brand");

    const key = document.querySelector("[data-api-key]") as HTMLElement;
    expect(key.textContent).toBe("kv_aaaaa••••••••••••WXYZ");
    expect(key.getAttribute("dir")).toBe("ltr");
    fireEvent.click(button("Show key"));
    expect(key.textContent).toBe(KEY_A);
    fireEvent.click(button("Hide key"));
    expect(key.textContent).toBe("kv_aaaaa••••••••••••WXYZ");

    fireEvent.click(button("My access key was leaked"));
    expect(opened()).toEqual([KEY_PAGE]);

    await screen.findByText("1 generations · 2.5 credits used");
    expect(screen.getByText("Refunded")).toBeTruthy();
    expect(screen.getByText("enhanced prompt")).toBeTruthy();
  });

  it('"No usage yet." without generations or entries; the refresh button asks for usage and credits', async () => {
    await useAccountStore.getState().connect(KEY_B);
    showView();
    await until(() => expect(useAccountStore.getState().usage).not.toBeNull());
    expect(screen.getByText("No usage yet.")).toBeTruthy();
    // Total 0: neither "of" nor the bar.
    expect(screen.queryByText(/^of /)).toBeNull();
    expect(document.querySelector("[data-credits-bar]")).toBeNull();
    expect(screen.getByText("Your credit balance is low.")).toBeTruthy();

    const before = server.journal().length;
    fireEvent.click(button("Refresh usage"));
    await until(() =>
      expect(server.journal().slice(before).map((r) => r.path).sort()).toEqual(["/v1/me", "/v1/me/usage", "/v1/me/usage"]),
    );
  });

  it("tells when the key could not be saved, or not removed", async () => {
    page.keyring.fail("store_api_key");
    await useAccountStore.getState().connect(KEY_A);
    showView();
    expect(screen.getByText("Your key couldn't be saved on this computer; you'll need to connect again next time.")).toBeTruthy();
    page.keyring.fail("clear_api_key");
    fireEvent.click(button("Disconnect"));
    await screen.findByText("Couldn't remove your key from this computer.");
    expect(button("Disconnect")).toBeTruthy();
  });

  it("a key that is no longer valid asks for a new code, without paste or disconnect", async () => {
    await useAccountStore.getState().connect(KEY_A);
    showView();
    act(() => useAccountStore.getState().markKeyInvalid());
    expect(screen.getByText("Your access has changed")).toBeTruthy();
    expect(screen.getAllByLabelText("Pairing code")).toHaveLength(2);
    expect(screen.queryByPlaceholderText("Paste your API key")).toBeNull();
    expect(screen.queryByRole("button", { name: "Disconnect" })).toBeNull();
    expect(screen.queryByText(/in-progress generations are safe/)).toBeNull();
    act(() => usePausedJobsStore.getState().increment());
    expect(screen.getByText("Your in-progress generations are safe and will resume once you reconnect.")).toBeTruthy();
  });
});

describe("AccountView: timers", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  // A server that answers every request with `body`, counting the usage requests.
  function answeringServer(body: unknown) {
    const text = bytesToBase64(new TextEncoder().encode(JSON.stringify(body)));
    const urls: string[] = [];
    const reads = new Map<number, boolean>();
    let rid = 0;
    installFakeTransport({
      interface_api_base: () => "https://api.example.test",
      "plugin:clipboard-manager|read_text": () => "",
      "plugin:http|fetch": (args) => {
        urls.push((args as { clientConfig: { url: string } }).clientConfig.url);
        return ++rid;
      },
      "plugin:http|fetch_send": (args) => ({ status: 200, statusText: "OK", url: "", headers: [], rid: (args as { rid: number }).rid }),
      "plugin:http|fetch_read_body": (args) => {
        const id = (args as { rid: number }).rid;
        if (reads.get(id)) return null;
        reads.set(id, true);
        return text;
      },
    });
    return () => urls.filter((url) => url.endsWith("/v1/me/usage")).length;
  }

  it("refreshes the usage at once, every 30 s and on focus, only while the page is visible", async () => {
    vi.useFakeTimers();
    const usageRequests = answeringServer({ summary: { total_generations: 0, total_credits_charged: 0 }, usage: [] });
    useAccountStore.setState({ status: "connected", apiKey: KEY_A });
    const view = showView();
    await until(() => expect(usageRequests()).toBe(1));
    await act(async () => vi.advanceTimersByTime(USAGE_REFRESH_MS));
    expect(usageRequests()).toBe(2);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await until(() => expect(usageRequests()).toBe(3));

    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    await act(async () => vi.advanceTimersByTime(USAGE_REFRESH_MS));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(usageRequests()).toBe(3);
    hidden.mockRestore();

    view.unmount();
    await act(async () => vi.advanceTimersByTime(USAGE_REFRESH_MS));
    expect(usageRequests()).toBe(3);
  });

  it("shows the malformed-link message for 6 s", async () => {
    vi.useFakeTimers();
    answeringServer({});
    showView();
    act(() => usePendingActivationStore.getState().setMalformedLink(true));
    expect(screen.getByText("That activation link isn't valid.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(MALFORMED_LINK_MESSAGE_MS - 1));
    expect(screen.getByText("That activation link isn't valid.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByText("That activation link isn't valid.")).toBeNull();
    expect(usePendingActivationStore.getState().malformedLink).toBe(false);
  });
});
