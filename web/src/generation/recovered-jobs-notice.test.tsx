import { act, fireEvent, render, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_KEY } from "../../../tests/fixtures/api-server/main.mjs";
import { useAccountStore } from "@/account";
import { useSettingsStore } from "@/state/settings-store";
import { WithEnglish } from "@/test/english";
import { type ApiStandIn, installStandInTransport, startApiServer } from "@/test/stand-in-page";
import { SERVER_TEST_TIMEOUT_MS, until } from "@/test/until";
import { usePendingJobsStore } from "./pending-jobs-store";
import { RecoveredJobsNotice } from "./recovered-jobs-notice";
import { link_recovery_savers, reset_job_recovery, start_job_recovery } from "./recovery";

describe("RecoveredJobsNotice", () => {
  let server: ApiStandIn | null = null;
  afterEach(async () => {
    reset_job_recovery();
    act(() => {
      useSettingsStore.getState().setGalleryFolder(null);
    });
    await server?.close();
  });

  it("starts recovery once a folder is set, then shows the count until closed", async () => {
    reset_job_recovery();
    const jobId = crypto.randomUUID();
    server = await startApiServer({ jobs: [{ id: jobId, statuses: ["done"] }] });
    installStandInTransport(server);
    await useAccountStore.getState().connect(DEFAULT_KEY);
    const saved: string[] = [];
    link_recovery_savers({
      saveImage: async (_folder, file) => {
        saved.push(file.name);
        return "/g/saved.png";
      },
    });
    usePendingJobsStore.setState({
      jobs: [{ jobId, modality: "image", submittedAt: Date.now() - 1000, metadata: { model: "img-model" } }],
    });
    const { container } = render(
      <WithEnglish>
        <RecoveredJobsNotice />
      </WithEnglish>,
    );
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(saved).toEqual([]);
    expect(container.textContent).toBe("");
    act(() => {
      useSettingsStore.getState().setGalleryFolder("/g");
    });
    // Joins the run the notice started.
    expect(await start_job_recovery("/g")).toBe(1);
    await until(() => expect(container.querySelector("[data-recovered-jobs]")).not.toBeNull());
    const notice = container.querySelector<HTMLElement>("[data-recovered-jobs]")!;
    expect(notice.getAttribute("role")).toBe("status");
    expect(notice.textContent).toBe("Recovered and saved to your gallery: 1Cancel");
    expect(saved).toEqual([`${jobId}.png`]);
    fireEvent.click(within(notice).getByRole("button", { name: "Cancel" }));
    expect(container.textContent).toBe("");
  }, SERVER_TEST_TIMEOUT_MS);
});
