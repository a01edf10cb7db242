import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { DEEP_LINK_EVENT } from "@/platform/deep-link";
import { useNavigationStore } from "@/state/navigation-store";
import { type ApiStandIn, type StandInPage, installStandInTransport } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { WithEnglish } from "@/test/english";
import { useAccountStore } from "./account-store";
import { handle_activation_link, parse_activation_link, useDeepLinks, usePendingActivationStore } from "./activation";
import { ConfirmReplaceDialog } from "./confirm-replace-dialog";
import { installAccountStandIn } from "./test-stand-in";

const KEY_A = `kv_${"a".repeat(44)}`;
const KEY_B = `kv_${"b".repeat(44)}`;
const link = (key: string) => `korvane://activate?key=${encodeURIComponent(key)}`;

let server: ApiStandIn;
let page: StandInPage;
const account = () => useAccountStore.getState();
const pending = () => usePendingActivationStore.getState();
const meRequests = () => server.journal().filter((r) => r.path === "/v1/me").map((r) => r.headers["x-korvane-api-key"]);

const standIn = installAccountStandIn({ accounts: [{ id: "a", key: KEY_A }, { id: "b", key: KEY_B }] });

beforeEach(() => {
  server = standIn.server;
  useNavigationStore.setState({ activeView: "generate" });
  sessionStorage.clear();
  page = installStandInTransport(server);
});

describe("parse_activation_link", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("takes the key of a well-formed activation link only", () => {
    const short = `kv_${"a".repeat(39)}`;
    const cases: [text: string, key: string | null][] = [
      [link(KEY_A), KEY_A],
      [`korvane://ACTIVATE?key=${KEY_A}`, KEY_A],
      [`korvane:activate?key=${KEY_A}`, KEY_A],
      [`korvane:///activate?key=${KEY_A}`, KEY_A],
      [`KORVANE://Activate/?key=${KEY_A}&from=web`, KEY_A],
      [`korvane://activate?key=%20${KEY_A}%0A`, KEY_A],
      [`korvane://activate?key=${short}`, null],
      [`korvane://activate?key=${KEY_A.slice(0, 20)}%20${KEY_A.slice(20)}`, null],
      [`korvane://activate?token=${KEY_A}`, null],
      ["korvane://activate?key=", null],
      [`korvane://activation?key=${KEY_A}`, null],
      [`korvane:/x/activate?key=${KEY_A}`, null],
      [`https://activate/?key=${KEY_A}`, null],
      ["activate", null],
      ["", null],
    ];
    for (const [text, key] of cases) expect(parse_activation_link(text), text).toBe(key);
  });
});

describe("handle_activation_link", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("shows the account view first; a malformed link connects nothing", async () => {
    await handle_activation_link(`korvane://activate?key=${KEY_A.slice(0, -5)}`);
    expect(useNavigationStore.getState().activeView).toBe("account");
    expect(pending().malformedLink).toBe(true);
    expect(page.fake.callsTo("get_api_key")).toHaveLength(0);
    expect(meRequests()).toEqual([]);
  });

  it("connects without asking when no key, or the same key, is stored", async () => {
    await handle_activation_link(link(KEY_A));
    expect(account()).toMatchObject({ status: "connected", apiKey: KEY_A });
    expect(page.keyring.stored).toBe(KEY_A);
    // The same key is checked with the server again.
    await handle_activation_link(link(KEY_A));
    expect(meRequests()).toEqual([KEY_A, KEY_A]);
    expect(pending().pendingKey).toBeNull();
  });

  it("asks before another key replaces the stored one, also when the keyring cannot be read", async () => {
    page.keyring.stored = KEY_A;
    await handle_activation_link(link(KEY_B));
    expect(pending().pendingKey).toBe(KEY_B);
    expect(meRequests()).toEqual([]);

    usePendingActivationStore.setState({ pendingKey: null });
    page.keyring.stored = null;
    page.keyring.fail("get_api_key");
    await handle_activation_link(link(KEY_B));
    expect(pending().pendingKey).toBe(KEY_B);
    expect(account().status).toBe("disconnected");
  });
});

describe("ConfirmReplaceDialog", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  const show = (key: string) => {
    render(
      <WithEnglish>
        <ConfirmReplaceDialog />
      </WithEnglish>,
    );
    act(() => pending().setPendingKey(key));
  };

  it("Replace connects the link's key; Cancel and Escape drop it", async () => {
    show(KEY_B);
    expect(screen.getByRole("dialog", { name: "Replace connected account?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(pending().pendingKey).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();

    act(() => pending().setPendingKey(KEY_B));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(pending().pendingKey).toBeNull();
    expect(meRequests()).toEqual([]);

    act(() => pending().setPendingKey(KEY_B));
    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    expect(pending().pendingKey).toBeNull();
    await until(() => expect(account()).toMatchObject({ status: "connected", apiKey: KEY_B }));
  });
});

describe("useDeepLinks", { timeout: SERVER_TEST_TIMEOUT_MS }, () => {
  it("handles the first link of the start and of every later activation, and stops on removal", async () => {
    page.fake.setHandler("plugin:deep-link|get_current", () => [link(KEY_A), link(KEY_B)]);
    const hook = renderHook(() => useDeepLinks());
    await until(() => expect(account().apiKey).toBe(KEY_A));
    await until(() => expect(page.fake.callsTo("plugin:event|listen")).toHaveLength(1));

    page.fake.emitEvent(DEEP_LINK_EVENT, []);
    page.fake.emitEvent(DEEP_LINK_EVENT, null);
    page.keyring.stored = null;
    page.fake.emitEvent(DEEP_LINK_EVENT, [link(KEY_B), link(KEY_A)]);
    await until(() => expect(account().apiKey).toBe(KEY_B));
    expect(meRequests()).toEqual([KEY_A, KEY_B]);

    hook.unmount();
    expect(page.fake.callsTo("plugin:event|unlisten")).toHaveLength(1);
  });

  it("a reload does not handle the start-up link again", async () => {
    page.fake.setHandler("plugin:deep-link|get_current", () => [link(KEY_A)]);
    const first = renderHook(() => useDeepLinks());
    await until(() => expect(account().status).toBe("connected"));
    first.unmount();

    // The user disconnects and goes elsewhere, then the page is loaded anew in the same run.
    await act(() => account().disconnect());
    useNavigationStore.setState({ activeView: "generate" });
    let answered!: () => void;
    const answer = new Promise<void>((resolve) => (answered = resolve));
    page.fake.setHandler("plugin:deep-link|get_current", () => {
      answered();
      return [link(KEY_A)];
    });
    renderHook(() => useDeepLinks());
    await answer;
    // Past every reaction to the answer.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(useNavigationStore.getState().activeView).toBe("generate");
    expect(account().status).toBe("disconnected");
    expect(page.keyring.stored).toBeNull();
    expect(meRequests()).toEqual([KEY_A]);
    // What the page keeps to know the link again holds no key.
    expect(sessionStorage.length).toBe(1);
    expect(JSON.stringify({ ...sessionStorage })).not.toContain(KEY_A.slice(3, 20));
  });
});
