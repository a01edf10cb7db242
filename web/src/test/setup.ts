import { configure } from "@testing-library/react";
import { installFakeTransport } from "@/platform/testing/fake-transport";

// findBy and waitFor give up after this long; a loaded machine renders slowly.
configure({ asyncUtilTimeout: 10_000 });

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
