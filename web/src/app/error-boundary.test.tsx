import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { ErrorBoundary } from "./error-boundary";

let failure: Error | null;
function Fragile() {
  if (failure) throw failure;
  return <p>drawn</p>;
}

describe("ErrorBoundary", () => {
  let fake: FakeTransport;
  let consoleError: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    fake = installFakeTransport({ log_client_error: () => null });
    consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => consoleError.mockRestore());

  it("shows the fallback with message and stack, and reports the error once", () => {
    failure = new TypeError("x is undefined");
    failure.stack = "TypeError: x is undefined\n    at Fragile (app.tsx:3:9)";
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Something broke while drawing this screen");
    expect(screen.getByText(/The app is still running\. Restarting usually clears it\./)).toBeTruthy();
    expect(document.querySelector("pre")!.textContent).toBe(
      "x is undefined\n\nTypeError: x is undefined\n    at Fragile (app.tsx:3:9)",
    );
    expect(fake.callsTo("log_client_error").map((c) => c.args)).toEqual([
      { context: "render error", message: "TypeError: x is undefined" },
    ]);
    expect(consoleError).toHaveBeenCalledWith("Unhandled render error", failure, expect.any(String));
  });

  it("shows only the message of an error without stack", () => {
    failure = new Error("no stack here");
    failure.stack = undefined;
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(document.querySelector("pre")!.textContent).toBe("no stack here");
  });

  it("draws the children anew on Try again, failing and reporting again while the cause stays", () => {
    failure = new Error("still broken");
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("heading")).toBeTruthy();
    expect(fake.callsTo("log_client_error")).toHaveLength(2);
    failure = null;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("drawn")).toBeTruthy();
  });

  it("shows the fallback even when the report cannot be sent", () => {
    installFakeTransport();
    failure = new Error("offline");
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });
});
