import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { emit, emitTo, listen } from "./events";
import { invoke } from "./transport";

describe("platform transport", () => {
  it("passes arguments through and rejects with the command's error string", async () => {
    const fake = installFakeTransport({
      cpu_status: () => ({ supported: true, unsupportedReason: null }),
      delete_to_trash: () => {
        throw "No such file or directory";
      },
    });
    await expect(invoke("cpu_status")).resolves.toEqual({ supported: true, unsupportedReason: null });
    await expect(invoke("delete_to_trash", { path: "/x" })).rejects.toBe("No such file or directory");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    expect(fake.callsTo("delete_to_trash")[0].args).toEqual({ path: "/x" });
  });

  it("delivers events to listeners by target until they unlisten", async () => {
    installFakeTransport();
    const seen: string[] = [];
    const unlistenAny = await listen<string>("ping", (e) => seen.push(`any:${e.payload}`));
    await listen<string>("ping", (e) => seen.push(`main:${e.payload}`), { target: "main" });
    await emitTo("capture-overlay", "ping", "a");
    await emit("ping", "b");
    unlistenAny();
    await emit("ping", "c");
    expect(seen).toEqual(["any:a", "any:b", "main:b", "main:c"]);
  });
});
