// jsdom's Blob has no stream(), which Node's Response needs to encode a FormData holding
// files (without it the encoding never ends). The webview's Blob has one.

export function install_blob_stream(): void {
  if (typeof Blob.prototype.stream === "function") return;
  Blob.prototype.stream = function stream(this: Blob) {
    const blob = this;
    return new ReadableStream<Uint8Array>({
      async start(controller) {
        controller.enqueue(new Uint8Array(await blob.arrayBuffer()));
        controller.close();
      },
    });
  } as Blob["stream"];
}
