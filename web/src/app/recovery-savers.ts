// The savers recovery needs from features that build on the job client: the 3D model
// library and the video extension bridge. Linked before the first render, so the first
// recovery of a page can save every kind of result.

import { link_recovery_savers } from "@/generation";
import { assemble_extension } from "@/media";
import { save_library_model } from "@/models-3d";

export function link_job_recovery_savers(): void {
  link_recovery_savers({
    // A recovered model goes into the library under the name the panel chose, with the
    // library's default record: the panel's own record (prompt, parameters) is not kept
    // with the pending job.
    save3d: async (file, metadata) => {
      const name = typeof metadata.name === "string" && metadata.name !== "" ? metadata.name : file.name;
      await save_library_model(name, new Uint8Array(await file.arrayBuffer()));
    },
    assembleExtension: assemble_extension,
  });
}
