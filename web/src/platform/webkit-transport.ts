// The transport of the real program. The native side injects `window.__KORVANE_IPC__` into
// the top frame of the app's own pages (it holds the per-launch invoke key). JSON arguments
// travel through WebKit's script message channel; raw bytes and large arguments go as the
// body of a POST to the app origin (as an ArrayBuffer, or the JSON text itself: WebKitGTK
// cannot send Blob bodies to a custom scheme). Answers come back as "1" + JSON (resolve) or "0" + JSON (reject).

import { deliverEvent, type AppEvent } from "./events";
import { type InvokeArgs, type Transport, setTransport } from "./transport";

export interface NativeBridge {
  post(cmd: string, argsText: string): Promise<string>;
  postBody(cmd: string, body: ArrayBuffer | string, contentType: string): Promise<Response>;
  setEventSink(sink: (handlerId: number, event: AppEvent<unknown>) => void): void;
}

declare global {
  interface Window {
    __KORVANE_IPC__?: NativeBridge;
  }
}

// JSON arguments longer than this go through the POST channel.
export const LARGE_ARGS_CHARS = 256 * 1024;

function exactBuffer(bytes: Uint8Array): ArrayBuffer {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer) {
    return bytes.buffer;
  }
  return bytes.slice().buffer as ArrayBuffer;
}

// Anything else reaching the page through the reply (WebKit's own texts, or no answer at all)
// is no answer of the program's.
function decodeReply(reply: unknown): unknown {
  if (typeof reply !== "string" || (reply[0] !== "1" && reply[0] !== "0")) throw "malformed reply from the native side";
  const value: unknown = JSON.parse(reply.slice(1));
  if (reply[0] === "1") return value;
  throw value;
}

async function readResponse(response: Response): Promise<unknown> {
  const text = await response.text();
  const value: unknown = text.length > 0 ? JSON.parse(text) : null;
  if (response.ok) return value;
  throw value;
}

export function createWebkitTransport(bridge: NativeBridge): Transport {
  return {
    async invoke(cmd: string, args?: InvokeArgs): Promise<unknown> {
      if (args instanceof ArrayBuffer) {
        return readResponse(await bridge.postBody(cmd, args, "application/octet-stream"));
      }
      if (args instanceof Uint8Array) {
        return readResponse(await bridge.postBody(cmd, exactBuffer(args), "application/octet-stream"));
      }
      const text = JSON.stringify(args ?? {});
      // The text itself is the body: fetch writes it as UTF-8 once, where encoding it here
      // first would copy tens of megabytes more.
      if (text.length > LARGE_ARGS_CHARS) return readResponse(await bridge.postBody(cmd, text, "application/json"));
      return decodeReply(await bridge.post(cmd, text));
    },
  };
}

// Installs the real transport when the page runs inside the program; returns whether it did.
export function installWebkitTransport(target: Window = window): boolean {
  const bridge = target.__KORVANE_IPC__;
  if (!bridge) return false;
  bridge.setEventSink((handlerId, event) => deliverEvent(handlerId, event));
  setTransport(createWebkitTransport(bridge));
  return true;
}
