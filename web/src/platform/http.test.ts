import { describe, expect, it } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { base64ToBytes, bytesToBase64 } from "./base64";
import { fetch } from "./http";

const text = (s: string) => bytesToBase64(new TextEncoder().encode(s));

// The body is answered in the given pieces, then null.
function server(status = 200, body: string | string[] = "", extra: Record<string, (a: unknown) => unknown> = {}): FakeTransport {
  const pieces = (typeof body === "string" ? [body] : body).map(text);
  return installFakeTransport({
    "plugin:http|fetch": () => 11,
    "plugin:http|fetch_send": () => ({
      status,
      statusText: "OK",
      url: "https://api.example.test/status",
      headers: [["content-type", "application/json"]],
      rid: 12,
    }),
    "plugin:http|fetch_read_body": () => pieces.shift() ?? null,
    "plugin:http|fetch_cancel": () => null,
    "plugin:http|fetch_cancel_body": () => null,
    ...extra,
  });
}

describe("HTTP plugin fetch", () => {
  it("sends the request and reads the body on demand", async () => {
    const fake = server(200, '{"ok":true}');
    const response = await fetch("https://api.example.test/status", {
      method: "post",
      headers: { "X-Korvane-Api-Key": "k" },
      body: '{"a":1}',
    });
    const config = (fake.calls[0].args as { clientConfig: Record<string, unknown> }).clientConfig;
    expect(config.method).toBe("POST");
    expect(config.url).toBe("https://api.example.test/status");
    expect(new TextDecoder().decode(base64ToBytes(config.data as string))).toBe('{"a":1}');
    expect(Object.fromEntries(config.headers as [string, string][])).toEqual({
      "content-type": "text/plain;charset=UTF-8",
      "x-korvane-api-key": "k",
    });
    expect(fake.callsTo("plugin:http|fetch_read_body")).toHaveLength(0);
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.url).toBe("https://api.example.test/status");
    expect(response.headers.get("content-type")).toBe("application/json");
    await expect(response.json()).resolves.toEqual({ ok: true });
    expect(fake.callsTo("plugin:http|fetch_read_body")[0].args).toEqual({ rid: 12 });
  });

  it("sends binary and multipart bodies as bytes with their content type", async () => {
    const fake = server();
    const form = new FormData();
    form.set("name", "x");
    await fetch("https://api.example.test/a", { method: "POST", body: new Uint8Array([1, 2, 255]) });
    await fetch("https://api.example.test/b", { method: "POST", body: new Blob(["hi"], { type: "image/webp" }) });
    await fetch("https://api.example.test/c", { method: "POST", body: new URLSearchParams({ q: "1" }) });
    const configs = fake.callsTo("plugin:http|fetch").map((c) => (c.args as { clientConfig: { data: string; headers: [string, string][] } }).clientConfig);
    expect(Array.from(base64ToBytes(configs[0].data))).toEqual([1, 2, 255]);
    expect(new TextDecoder().decode(base64ToBytes(configs[1].data))).toBe("hi");
    expect(configs[1].headers).toEqual([["content-type", "image/webp"]]);
    expect(configs[2].headers).toEqual([["content-type", "application/x-www-form-urlencoded;charset=UTF-8"]]);
    expect((await fetch("https://api.example.test/d")).status).toBe(200);
    expect(fake.callsTo("plugin:http|fetch")[3].args).toMatchObject({ clientConfig: { method: "GET", data: null } });
  });

  it("encodes a form holding files itself, each part as sent, readable by a multipart reader", async () => {
    const fake = server();
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const form = new FormData();
    form.append("prompt", "two\nlines");
    form.append("object_images", new File([bytes], "a.webp", { type: "image/webp" }));
    form.append('odd "name"', new File(["x"], 'q"uote\r\n.png', { type: "" }));
    form.append("object_image_roles", '["structure"]');
    await fetch("https://api.example.test/jobs", { method: "POST", body: form });
    const config = (fake.callsTo("plugin:http|fetch")[0].args as { clientConfig: { data: string; headers: [string, string][] } }).clientConfig;
    const type = Object.fromEntries(config.headers)["content-type"]!;
    expect(type).toMatch(/^multipart\/form-data; boundary=----korvane-[0-9a-f-]{36}$/);
    const boundary = type.slice(type.indexOf("=") + 1);
    const latin1 = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
    const expected = [
      ...latin1(`--${boundary}\r\nContent-Disposition: form-data; name="prompt"\r\n\r\ntwo\r\nlines\r\n`),
      ...latin1(`--${boundary}\r\nContent-Disposition: form-data; name="object_images"; filename="a.webp"\r\nContent-Type: image/webp\r\n\r\n`),
      ...bytes,
      ...latin1(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="odd %22name%22"; filename="q%22uote%0D%0A.png"\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n`),
      ...latin1(`--${boundary}\r\nContent-Disposition: form-data; name="object_image_roles"\r\n\r\n["structure"]\r\n--${boundary}--\r\n`),
    ];
    expect(Array.from(base64ToBytes(config.data))).toEqual(expected);
  });

  it("answers a response without body for 204 and releases the body", async () => {
    const fake = server(204);
    const response = await fetch("https://api.example.test/x");
    expect(response.body).toBeNull();
    expect(fake.callsTo("plugin:http|fetch_cancel_body")[0].args).toEqual({ rid: 12 });
  });

  it("rejects with the plugin's error when no answer arrives", async () => {
    server(200, "", {
      "plugin:http|fetch_send": () => {
        throw "connect: Connection refused";
      },
    });
    await expect(fetch("https://api.example.test/x")).rejects.toBe("connect: Connection refused");
    installFakeTransport({
      "plugin:http|fetch": () => {
        throw "url not allowed on the configured scope: http://api.example.test/x";
      },
    });
    await expect(fetch("http://api.example.test/x")).rejects.toBe(
      "url not allowed on the configured scope: http://api.example.test/x",
    );
  });

  it("cancels the request on abort and rejects with Request cancelled", async () => {
    let release!: () => void;
    const fake = server(200, "", {
      "plugin:http|fetch_send": () =>
        new Promise((_, reject) => {
          release = () => reject("request: cancelled");
        }),
    });
    const controller = new AbortController();
    const pending = fetch("https://api.example.test/x", { signal: controller.signal });
    await vi.waitFor(() => expect(fake.callsTo("plugin:http|fetch_send")).toHaveLength(1));
    controller.abort();
    release();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
    expect(fake.callsTo("plugin:http|fetch_cancel")[0].args).toEqual({ rid: 11 });

    const early = new AbortController();
    early.abort();
    await expect(fetch("https://api.example.test/x", { signal: early.signal })).rejects.toMatchObject({
      message: "Request cancelled",
    });
    expect(fake.callsTo("plugin:http|fetch")).toHaveLength(1);
  });

  it("reads the body piece by piece, one piece per read, until the end", async () => {
    const fake = server(200, ["ab", "", "cd", "e"]);
    const response = await fetch("https://api.example.test/x");
    const reader = response.body!.getReader();
    const first = await reader.read();
    expect(new TextDecoder().decode(first.value)).toBe("ab");
    // Nothing more is asked for until the reader wants it.
    expect(fake.callsTo("plugin:http|fetch_read_body")).toHaveLength(1);
    const rest: string[] = [];
    for (let next = await reader.read(); !next.done; next = await reader.read()) {
      rest.push(new TextDecoder().decode(next.value));
    }
    expect(rest).toEqual(["cd", "e"]);
    // The empty piece is skipped; the null after "e" ends the body and leaves nothing to cancel.
    expect(fake.callsTo("plugin:http|fetch_read_body")).toHaveLength(5);
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toHaveLength(0);
  });

  it("stops the transfer when the caller aborts in the middle of the body", async () => {
    const fake = server(200, ["ab", "cd"]);
    const controller = new AbortController();
    const response = await fetch("https://api.example.test/x", { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    controller.abort();
    expect(fake.callsTo("plugin:http|fetch_cancel_body")[0].args).toEqual({ rid: 12 });
    await expect(reader.read()).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
  });

  it("drops an unread body when the caller cancels it", async () => {
    const fake = server(200, "large");
    const response = await fetch("https://api.example.test/x");
    await response.body!.cancel();
    expect(fake.callsTo("plugin:http|fetch_cancel_body")[0].args).toEqual({ rid: 12 });
    expect(fake.callsTo("plugin:http|fetch_read_body")).toHaveLength(0);
  });
});
