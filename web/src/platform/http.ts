// `fetch` through the HTTP plugin: the request is made by the native side, within the URL
// scope the program allows. It answers a standard Response whose body is read on demand.
//
// Commands: "fetch" takes the request and answers a request id; "fetch_send" performs it and
// answers the status line, headers and a body id; "fetch_read_body" answers the next piece of
// the body as Base64 text (at most 1 MiB), and null once the body has ended; "fetch_cancel"
// and "fetch_cancel_body" drop a request or the rest of a body. The native side holds only a
// bounded amount of unread body, so a reader that stops reading holds the transfer back.

import { base64ToBytes, bytesToBase64 } from "./base64";
import { invoke } from "./transport";

export interface HttpClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: string | null;
}

interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

// An aborted request rejects with this message (what the API client reports to its callers).
export const REQUEST_CANCELLED = "Request cancelled";

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// Taken when the module loads: a page script that replaces the global later does not see or
// shape the headers of the program's own requests (the status poll runs every 15 s).
const PlatformHeaders = globalThis.Headers;

function cancelled(): DOMException {
  return new DOMException(REQUEST_CANCELLED, "AbortError");
}

// A field name or file name inside a quoted header parameter, escaped as browsers do.
const quoted = (text: string) => text.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");

// multipart/form-data (RFC 7578) of the form, its parts in order. Encoded here because this
// webview cannot read a form holding files into bytes ("Unable to read form data blob").
export async function multipart_bytes(form: FormData, boundary: string): Promise<Uint8Array> {
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
    if (typeof value === "string") {
      pieces.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value.replace(/\r?\n|\r/g, "\r\n")), encoder.encode("\r\n"));
      continue;
    }
    head += `; filename="${quoted(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}\r\n\r\n`;
    pieces.push(encoder.encode(head), new Uint8Array(await value.arrayBuffer()), encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const out = new Uint8Array(pieces.reduce((total, piece) => total + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

async function bodyBytes(body: BodyInit, headers: Headers): Promise<Uint8Array> {
  if (typeof body === "string") {
    if (!headers.has("content-type")) headers.set("content-type", "text/plain;charset=UTF-8");
    return new TextEncoder().encode(body);
  }
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof Blob) {
    if (!headers.has("content-type") && body.type) headers.set("content-type", body.type);
    return new Uint8Array(await body.arrayBuffer());
  }
  if (body instanceof URLSearchParams) {
    if (!headers.has("content-type")) {
      headers.set("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
    }
    return new TextEncoder().encode(body.toString());
  }
  if (body instanceof FormData) {
    const boundary = `----korvane-${crypto.randomUUID()}`;
    if (!headers.has("content-type")) headers.set("content-type", `multipart/form-data; boundary=${boundary}`);
    return multipart_bytes(body, boundary);
  }
  // Streams: let the platform encode them.
  const encoded = new Response(body);
  const type = encoded.headers.get("content-type");
  if (!headers.has("content-type") && type) headers.set("content-type", type);
  return new Uint8Array(await encoded.arrayBuffer());
}

export async function fetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw cancelled();

  const headers = new PlatformHeaders(init.headers);
  const data = init.body == null ? null : bytesToBase64(await bodyBytes(init.body, headers));
  const clientConfig: HttpClientConfig = {
    method: (init.method ?? "GET").toUpperCase(),
    url: String(input),
    headers: [...headers.entries()],
    data,
  };

  const rid = await invoke<number>("plugin:http|fetch", { clientConfig });
  let bodyRid: number | null = null;
  let bodyDone = false;
  const onAbort = () => {
    if (bodyRid === null) invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
    else if (!bodyDone) invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => undefined);
  };
  signal?.addEventListener("abort", onAbort, { once: true });

  let answer: FetchSendAnswer;
  try {
    answer = await invoke<FetchSendAnswer>("plugin:http|fetch_send", { rid });
  } catch (error) {
    signal?.removeEventListener("abort", onAbort);
    throw signal?.aborted ? cancelled() : error;
  }
  if (signal?.aborted) {
    invoke("plugin:http|fetch_cancel_body", { rid: answer.rid }).catch(() => undefined);
    throw cancelled();
  }
  bodyRid = answer.rid;

  const finish = () => {
    bodyDone = true;
    signal?.removeEventListener("abort", onAbort);
  };

  let body: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY_STATUSES.has(answer.status)) {
    finish();
    invoke("plugin:http|fetch_cancel_body", { rid: answer.rid }).catch(() => undefined);
  } else {
    body = new ReadableStream<Uint8Array>({
      // One piece per pull: the stream asks for the next only when its reader wants more. A
      // pull must enqueue or end the stream, so an empty piece is followed by the next one.
      async pull(controller) {
        try {
          for (;;) {
            const piece = await invoke<string | null>("plugin:http|fetch_read_body", { rid: answer.rid });
            if (signal?.aborted) throw cancelled();
            if (piece === null) {
              finish();
              controller.close();
              return;
            }
            const bytes = base64ToBytes(piece);
            if (bytes.length > 0) {
              controller.enqueue(bytes);
              return;
            }
          }
        } catch (error) {
          finish();
          controller.error(signal?.aborted ? cancelled() : error);
        }
      },
      cancel() {
        if (bodyDone) return;
        finish();
        invoke("plugin:http|fetch_cancel_body", { rid: answer.rid }).catch(() => undefined);
      },
    }, { highWaterMark: 0 });
  }

  const response = new Response(body, {
    status: answer.status,
    statusText: answer.statusText,
    headers: answer.headers,
  });
  Object.defineProperty(response, "url", { value: answer.url });
  return response;
}
