import { describe, expect, it, vi } from "vitest";
import { listen } from "./events";
import { invoke } from "./transport";
import { createWebkitTransport, installWebkitTransport, LARGE_ARGS_CHARS, type NativeBridge } from "./webkit-transport";

function fakeBridge(reply: (cmd: string, argsText: string) => string) {
  const bodies: { cmd: string; body: ArrayBuffer | string; contentType: string }[] = [];
  let sink: ((id: number, e: { event: string; payload: unknown }) => void) | null = null;
  const bridge: NativeBridge = {
    post: vi.fn(async (cmd: string, argsText: string) => reply(cmd, argsText)),
    postBody: vi.fn(async (cmd: string, body: ArrayBuffer | string, contentType: string) => {
      bodies.push({ cmd, body, contentType });
      return new Response(JSON.stringify(typeof body === "string" ? body.length : body.byteLength), { status: 200 });
    }),
    setEventSink: (fn) => {
      sink = fn;
    },
  };
  return { bridge, bodies, deliver: (id: number, event: string, payload: unknown) => sink?.(id, { event, payload }) };
}

describe("webkit transport", () => {
  it("decodes resolve and reject replies, errors keep their JSON value", async () => {
    const { bridge } = fakeBridge((cmd, argsText) =>
      cmd === "echo" ? `1${argsText}` : `0${JSON.stringify(`Command ${cmd} not found`)}`,
    );
    const t = createWebkitTransport(bridge);
    await expect(t.invoke("echo", { a: [1, "x"] })).resolves.toEqual({ a: [1, "x"] });
    await expect(t.invoke("echo")).resolves.toEqual({});
    await expect(t.invoke("nope", {})).rejects.toBe("Command nope not found");
  });

  it("rejects a reply that is not one of the program's answers as malformed", async () => {
    for (const reply of [undefined, "", "Message reply was not sent", "{\"a\":1}"]) {
      const bridge: NativeBridge = {
        post: async () => reply as string,
        postBody: async () => new Response("null"),
        setEventSink: () => undefined,
      };
      await expect(createWebkitTransport(bridge).invoke("x", {})).rejects.toBe("malformed reply from the native side");
    }
  });

  it("sends raw bytes and large JSON as a POST body of exactly the payload's bytes", async () => {
    const { bridge, bodies } = fakeBridge(() => "1null");
    const t = createWebkitTransport(bridge);
    const whole = new Uint8Array([9, 1, 2, 3, 4, 9]);
    await expect(t.invoke("bytes", whole.subarray(1, 5))).resolves.toBe(4);
    expect(Array.from(new Uint8Array(bodies[0].body as ArrayBuffer))).toEqual([1, 2, 3, 4]);
    expect(bodies[0].contentType).toBe("application/octet-stream");

    const big = { imageBase64: "A".repeat(LARGE_ARGS_CHARS + 1) };
    await t.invoke("upscale_image", big);
    expect(bodies[1].contentType).toBe("application/json");
    // The JSON text itself, which fetch sends as UTF-8.
    expect(typeof bodies[1].body).toBe("string");
    expect(JSON.parse(bodies[1].body as string)).toEqual(big);
    expect(bridge.post).not.toHaveBeenCalled();
  });

  it("rejects with the error body of a failed POST call", async () => {
    const bridge: NativeBridge = {
      post: async () => "1null",
      postBody: async () => new Response(JSON.stringify("invalid args `path` for command `x`: bad"), { status: 500 }),
      setEventSink: () => undefined,
    };
    await expect(createWebkitTransport(bridge).invoke("x", new ArrayBuffer(2))).rejects.toBe(
      "invalid args `path` for command `x`: bad",
    );
  });

  it("installs only inside the program and routes native events to listeners", async () => {
    expect(installWebkitTransport({} as Window)).toBe(false);
    let handlerId = 0;
    const { bridge, deliver } = fakeBridge((cmd, argsText) => {
      if (cmd !== "plugin:event|listen") return "1null";
      handlerId = JSON.parse(argsText).handler;
      return `1${handlerId}`;
    });
    expect(installWebkitTransport({ __KORVANE_IPC__: bridge } as unknown as Window)).toBe(true);
    const seen: unknown[] = [];
    await listen<number>("upscale-progress", (e) => seen.push(e.payload));
    deliver(handlerId, "upscale-progress", 3);
    expect(await invoke("anything")).toBeNull();
    expect(seen).toEqual([3]);
  });
});
