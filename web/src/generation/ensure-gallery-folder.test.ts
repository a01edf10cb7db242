import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { ensure_gallery_folder } from "./ensure-gallery-folder";

describe("ensure_gallery_folder", () => {
  it.each([null, undefined, ""])("refuses %o without calling the native side", async (folder) => {
    const fake = installFakeTransport({ validate_gallery_folder: () => null });
    await expect(ensure_gallery_folder(folder)).rejects.toThrow(new Error("gallery-not-configured"));
    expect(fake.calls).toEqual([]);
  });

  it("validates the folder and answers it", async () => {
    const fake = installFakeTransport({ validate_gallery_folder: () => null });
    await expect(ensure_gallery_folder("/home/u/Pictures/Korvane")).resolves.toBe("/home/u/Pictures/Korvane");
    expect(fake.calls).toEqual([{ cmd: "validate_gallery_folder", args: { folder: "/home/u/Pictures/Korvane" } }]);
  });

  it("passes the native error text on", async () => {
    installFakeTransport({
      validate_gallery_folder: () => {
        throw "Permission denied (os error 13)";
      },
    });
    await expect(ensure_gallery_folder("/root/gallery")).rejects.toBe("Permission denied (os error 13)");
  });
});
