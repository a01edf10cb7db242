import { configure } from "@testing-library/dom";
import { installFakeTransport } from "@/platform/testing/fake-transport";

// The `findBy…` queries wait for conditions; some hang on a real server (the stand-in API
// server), which a busy machine may answer slowly.
configure({ asyncUtilTimeout: 15_000 });

// What jsdom lacks and the Radix primitives call.

class NoopResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

globalThis.ResizeObserver ??= NoopResizeObserver as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= function scrollIntoView() {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= () => {};

// Stores that persist start reading their files when their module loads, before a test
// installs its own transport.
installFakeTransport();
