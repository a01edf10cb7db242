import { describe, expect, it, vi } from "vitest";
import { link_recovery_savers } from "@/generation";
import { save_library_model } from "@/models-3d";
import { link_job_recovery_savers } from "./recovery-savers";

vi.mock("@/generation", async (original) => ({ ...(await original<typeof import("@/generation")>()), link_recovery_savers: vi.fn() }));
vi.mock("@/models-3d", async (original) => ({ ...(await original<typeof import("@/models-3d")>()), save_library_model: vi.fn() }));

describe("the recovery savers", () => {
  it("save a recovered 3D model under its remembered name with the library's default record", async () => {
    link_job_recovery_savers();
    const { save3d } = vi.mocked(link_recovery_savers).mock.calls[0]![0];
    const glb = new File([new Uint8Array([103, 108, 84, 70])], "4f1c.glb", { type: "model/gltf-binary" });
    await save3d!(glb, { model: "tencent/hunyuan-3d-3.1", name: "model-3d-1765939200000.glb" });
    await save3d!(glb, { model: "tencent/hunyuan-3d-3.1" });
    expect(vi.mocked(save_library_model).mock.calls).toEqual([
      ["model-3d-1765939200000.glb", new Uint8Array([103, 108, 84, 70])],
      ["4f1c.glb", new Uint8Array([103, 108, 84, 70])],
    ]);
  });
});
