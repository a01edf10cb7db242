import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/platform/testing/fake-transport";
import { useSettingsStore } from "@/state/settings-store";
import { deferred } from "@/test/deferred";
import { seed_default_gallery_folder } from "./default-folder";

function pictures(options: { present?: boolean; mkdir?: () => unknown } = {}) {
  return installFakeTransport({
    "plugin:path|resolve_directory": () => "/home/u/Pictures",
    "plugin:path|join": (args) => (args as { paths: string[] }).paths.join("/"),
    "plugin:fs|exists": () => options.present === true,
    "plugin:fs|mkdir": options.mkdir ?? (() => null),
  });
}

describe("seeding the default gallery folder", () => {
  beforeEach(() => {
    vi.restoreAllMocks();
    useSettingsStore.setState({ galleryFolder: null });
  });

  it("creates Pictures/Korvane with its parents and sets it", async () => {
    const fake = pictures();
    await seed_default_gallery_folder();
    expect(fake.callsTo("plugin:path|resolve_directory")[0].args).toMatchObject({ directory: "Picture" });
    expect(fake.callsTo("plugin:fs|mkdir")[0].args).toMatchObject({ path: "/home/u/Pictures/Korvane", options: { recursive: true } });
    expect(useSettingsStore.getState().galleryFolder).toBe("/home/u/Pictures/Korvane");
  });

  it("uses a folder that is already there", async () => {
    const fake = pictures({ present: true });
    await seed_default_gallery_folder();
    expect(fake.callsTo("plugin:fs|mkdir")).toHaveLength(0);
    expect(useSettingsStore.getState().galleryFolder).toBe("/home/u/Pictures/Korvane");
  });

  it("leaves a chosen folder alone, also one chosen while the default was being made", async () => {
    useSettingsStore.setState({ galleryFolder: "/mine" });
    const fake = pictures();
    await seed_default_gallery_folder();
    expect(fake.calls.filter((call) => !call.cmd.startsWith("plugin:store"))).toHaveLength(0);

    useSettingsStore.setState({ galleryFolder: null });
    const made = deferred<null>();
    const slow = pictures({ mkdir: () => made.promise });
    const seeding = seed_default_gallery_folder();
    await vi.waitFor(() => expect(slow.callsTo("plugin:fs|mkdir")).toHaveLength(1));
    useSettingsStore.setState({ galleryFolder: "/chosen" });
    made.resolve(null);
    await seeding;
    expect(useSettingsStore.getState().galleryFolder).toBe("/chosen");
  });

  it("logs a failure and leaves the setting empty", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    pictures({
      mkdir: () => {
        throw new Error("Permission denied");
      },
    });
    await seed_default_gallery_folder();
    expect(useSettingsStore.getState().galleryFolder).toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to seed default gallery folder", expect.anything());
  });
});
