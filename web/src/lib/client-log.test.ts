import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { error_text, report_client_error } from "./client-log";

describe("error_text", () => {
  it.each([
    [new TypeError("x is undefined"), "TypeError: x is undefined"],
    ["plain text", "plain text"],
    [{ code: "processing_failed", message: "" }, "processing_failed"],
    [{ code: "busy", message: "already running" }, "busy: already running"],
    [{ message: "only a message" }, "only a message"],
    [{ code: 7, message: "" }, "unknown error"],
    [{}, "unknown error"],
    [42, "unknown error"],
    [null, "unknown error"],
    [undefined, "unknown error"],
  ])("%o gives %s", (value, expected) => {
    expect(error_text(value)).toBe(expected);
  });
});

describe("report_client_error", () => {
  it("sends log_client_error with the context and the error's text", async () => {
    const fake = installFakeTransport({ log_client_error: () => null });
    report_client_error("render error", new RangeError("bad index"));
    expect(fake.calls).toEqual([
      { cmd: "log_client_error", args: { context: "render error", message: "RangeError: bad index" } },
    ]);
  });

  it("swallows a failed report", async () => {
    installFakeTransport();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    report_client_error("render error", "x");
    await new Promise((r) => setTimeout(r, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
