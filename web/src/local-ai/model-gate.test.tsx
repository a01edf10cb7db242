import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadOutcome } from "@/platform/commands";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { type Deferred, deferred } from "@/test/deferred";
import { WithEnglish, englishI18n } from "@/test/english";
import { ModelGate, type ModelGateProps } from "./model-gate";

const FILE = "object-detect-fast.bin";
const MB = 1048576;
const t = (key: string, options?: Record<string, unknown>) => englishI18n.t(key, options);

let fake: FakeTransport;
let checks: Deferred<boolean>[];
let downloads: Deferred<DownloadOutcome>[];
let discards: Deferred<null>[];

// Every call of the three commands waits for the test; pause answers at once.
beforeEach(() => {
  checks = [];
  downloads = [];
  discards = [];
  fake = installFakeTransport({
    check_model_exists: () => {
      const d = deferred<boolean>();
      checks.push(d);
      return d.promise;
    },
    download_model_file: () => {
      const d = deferred<DownloadOutcome>();
      downloads.push(d);
      return d.promise;
    },
    discard_model_download: () => {
      const d = deferred<null>();
      discards.push(d);
      return d.promise;
    },
    pause_model_download: () => null,
  });
});

function gate(props: Partial<ModelGateProps> = {}) {
  return (
    <WithEnglish>
      <ModelGate filename={FILE} label="Object Mask Generator — Fast" sizeLabel="42 MB" {...props}>
        <p>the tool</p>
      </ModelGate>
    </WithEnglish>
  );
}

const progress = (downloaded: number, total: number, filename = FILE) =>
  act(() => fake.emitEvent("model-download-progress", { filename, downloaded, total }));

const statusLine = () => document.querySelector('[data-slot="model-file-controls"] p')?.textContent;

const commands = () =>
  fake.calls
    .map((c) => c.cmd)
    .filter((cmd) => cmd.endsWith("_model_file") || cmd.endsWith("_model_download") || cmd === "check_model_exists");

async function startMissingDownload() {
  const view = render(gate());
  await act(async () => checks[0].resolve(false));
  fireEvent.click(screen.getByRole("button", { name: t("common.download") }));
  await waitFor(() => expect(downloads).toHaveLength(1));
  return view;
}

describe("ModelGate", () => {
  it("shows the tool at once when the file is present, downloading nothing", async () => {
    render(gate());
    expect(document.querySelector('[data-slot="model-gate"]')?.getAttribute("data-status")).toBe("checking");
    await act(async () => checks[0].resolve(true));
    expect(screen.getByText("the tool")).toBeTruthy();
    expect(commands()).toEqual(["check_model_exists"]);
  });

  it("offers the download of a missing file with its size", async () => {
    render(gate());
    await act(async () => checks[0].resolve(false));
    expect(screen.getByText("Object Mask Generator — Fast")).toBeTruthy();
    expect(screen.getByText(t("common.notDownloadedYet", { size: "42 MB" }))).toBeTruthy();
    expect(screen.queryByText("the tool")).toBeNull();
  });

  it("sends the download only once the progress listener has been answered", async () => {
    const listenAnswered = deferred<void>();
    const listen = fake.builtIn("plugin:event|listen");
    fake.setHandler("plugin:event|listen", async (args) => {
      const id = listen(args);
      await listenAnswered.promise;
      return id;
    });
    render(gate());
    await act(async () => checks[0].resolve(false));
    fireEvent.click(screen.getByRole("button", { name: t("common.download") }));
    await act(async () => undefined);
    expect(fake.callsTo("plugin:event|listen")).toHaveLength(1);
    expect(fake.callsTo("download_model_file")).toHaveLength(0);
    await act(async () => listenAnswered.resolve());
    expect(fake.callsTo("download_model_file")).toHaveLength(1);
    expect(fake.callsTo("download_model_file")[0].args).toEqual({ filename: FILE });
  });

  it("shows only its own file's progress, and a total of 0 without dividing by it", async () => {
    await startMissingDownload();
    expect(screen.getByText(t("common.starting"))).toBeTruthy();
    await progress(8 * MB, 64 * MB, "depth-estimator-fast.bin");
    expect(screen.getByText(t("common.starting"))).toBeTruthy();
    await progress(16 * MB, 32 * MB);
    expect(screen.getByText("16.0 MB / 32.0 MB")).toBeTruthy();
    const bar = () => (document.querySelector('[data-slot="progress-indicator"]') as HTMLElement).style.transform;
    expect(bar()).toBe("translateX(-50%)");
    await progress(5 * MB, 0);
    expect(bar()).toBe("translateX(-0%)");
    expect(screen.getByText("5.0 MB / 0.0 MB")).toBeTruthy();
  });

  it("pauses, shows the sizes it reached, and resumes", async () => {
    await startMissingDownload();
    await progress(16 * MB, 32 * MB);
    fireEvent.click(screen.getByRole("button", { name: t("common.pause") }));
    expect(fake.callsTo("pause_model_download")[0].args).toEqual({ filename: FILE });
    await act(async () => downloads[0].resolve({ status: "Paused" }));
    expect(statusLine()).toBe(`${t("common.paused")} — 16.0 MB / 32.0 MB`);
    // The listener of the finished download is gone.
    expect(fake.callsTo("plugin:event|unlisten")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: t("common.resume") }));
    await waitFor(() => expect(downloads).toHaveLength(2));
    await act(async () => downloads[1].resolve({ status: "Completed" }));
    expect(screen.getByText("the tool")).toBeTruthy();
  });

  it("cancels by pausing, waiting for the download to settle, discarding, and ends in missing", async () => {
    await startMissingDownload();
    await progress(16 * MB, 32 * MB);
    fireEvent.click(screen.getByRole("button", { name: t("common.cancel") }));
    await act(async () => undefined);
    expect(commands()).toEqual(["check_model_exists", "download_model_file", "pause_model_download"]);

    await act(async () => downloads[0].resolve({ status: "Paused" }));
    expect(commands().at(-1)).toBe("discard_model_download");
    expect(statusLine()).not.toContain(t("common.paused"));

    await act(async () => discards[0].resolve(null));
    expect(screen.getByText(t("common.notDownloadedYet", { size: "42 MB" }))).toBeTruthy();
    expect(screen.queryByText("16.0 MB / 32.0 MB")).toBeNull();
  });

  it("shows the text of a refused download with a retry", async () => {
    await startMissingDownload();
    await act(async () => downloads[0].reject("busy"));
    expect(screen.getByText(t("backendErrors.busy"))).toBeTruthy();
    await act(async () => undefined);

    fireEvent.click(screen.getByRole("button", { name: t("common.retryDownload") }));
    await waitFor(() => expect(downloads).toHaveLength(2));
    await act(async () => downloads[1].reject("download_unavailable"));
    expect(screen.getByText(t("backendErrors.downloadUnavailable"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t("common.retryDownload") }));
    await waitFor(() => expect(downloads).toHaveLength(3));
    await act(async () => downloads[2].reject("download_failed"));
    expect(screen.getByText(t("common.downloadFailed"))).toBeTruthy();
  });

  it("pauses its download when it closes, drops later answers, and checks again when it opens", async () => {
    const view = await startMissingDownload();
    view.unmount();
    expect(fake.callsTo("pause_model_download")).toHaveLength(1);
    await act(async () => downloads[0].resolve({ status: "Paused" }));

    render(gate());
    expect(checks).toHaveLength(2);
    await act(async () => checks[1].resolve(false));
    expect(screen.getByRole("button", { name: t("common.download") })).toBeTruthy();
  });

  it("drops the answer of the previous file's check and pauses its download when the file changes", async () => {
    const view = render(gate());
    await act(async () => checks[0].resolve(false));
    fireEvent.click(screen.getByRole("button", { name: t("common.download") }));
    await waitFor(() => expect(downloads).toHaveLength(1));

    view.rerender(gate({ filename: "object-detect-quality.bin" }));
    expect(fake.callsTo("pause_model_download").map((c) => c.args)).toEqual([{ filename: FILE }]);
    expect(fake.callsTo("check_model_exists").map((c) => c.args)).toEqual([
      { filename: FILE },
      { filename: "object-detect-quality.bin" },
    ]);
    // The old file's download finishing changes nothing here.
    await act(async () => downloads[0].resolve({ status: "Completed" }));
    expect(screen.queryByText("the tool")).toBeNull();
    await act(async () => checks[1].resolve(false));
    expect(screen.getByRole("button", { name: t("common.download") })).toBeTruthy();
  });

  it("reports the ready file after every change of bypass, status or file", async () => {
    const onReady = vi.fn();
    const view = render(gate({ onReady }));
    await act(async () => checks[0].resolve(true));
    view.rerender(gate({ onReady, bypass: true }));
    view.rerender(gate({ onReady, bypass: false }));
    // A new callback alone is no change.
    const again = vi.fn();
    view.rerender(gate({ onReady: again }));
    expect(onReady.mock.calls.map(([file]) => file)).toEqual([null, FILE, null, FILE]);
    expect(again).not.toHaveBeenCalled();

    view.rerender(gate({ onReady: again, filename: "object-detect-quality.bin" }));
    await act(async () => checks[1].resolve(false));
    // Checking, then missing.
    expect(again.mock.calls.map(([file]) => file)).toEqual([null, null]);
  });

  it("is bypassed in the cloud whatever the file's state", async () => {
    render(gate({ bypass: true }));
    expect(screen.getByText("the tool")).toBeTruthy();
    await act(async () => checks[0].resolve(false));
    expect(screen.getByText("the tool")).toBeTruthy();
  });
});

describe("ModelGate in a build without a download source", () => {
  // Each presence check answers the next of `present`; the source check answers `offered`.
  function install(present: boolean[], offered: boolean) {
    const answers = [...present];
    return installFakeTransport({
      check_model_exists: () => answers.shift() ?? true,
      check_model_download_source: () => offered,
      get_models_directory: () => "/data/models",
      pause_model_download: () => null,
    });
  }
  const noSource = t("common.noDownloadSource", { file: FILE, folder: "/data/models" });

  it("names the file and the models folder, and looks again on its button and when the window regains the focus", async () => {
    const transport = install([false, false, true], false);
    render(gate());
    expect(await screen.findByText(noSource)).toBeTruthy();
    expect(screen.queryByRole("button", { name: t("common.download") })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("personalPresetLoader.retry") }));
    await waitFor(() => expect(transport.callsTo("check_model_exists")).toHaveLength(2));
    expect(screen.getByText(noSource)).toBeTruthy();
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(await screen.findByText("the tool")).toBeTruthy();
    // Once the file is there a focus checks nothing more.
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(transport.callsTo("check_model_exists")).toHaveLength(3);
  });

  it("offers the download as before where the build has a source, and looks nothing up on focus", async () => {
    const transport = install([false], true);
    render(gate());
    expect(await screen.findByRole("button", { name: t("common.download") })).toBeTruthy();
    expect(statusLine()).toBe(t("common.notDownloadedYet", { size: "42 MB" }));
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(transport.callsTo("check_model_exists")).toHaveLength(1);
  });
});
