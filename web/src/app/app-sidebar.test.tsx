import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { SidebarProvider, useSidebar } from "@/components/ui/sidebar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { AccountEntry, type AccountStatus } from "@/shell/account-entry";
import { type ViewId, useNavigationStore } from "@/state/navigation-store";
import { useSettingsStore } from "@/state/settings-store";
import { DEFAULT_VISIBLE_TOOLS } from "@/state/tool-registry";
import { WithTranslations, testI18n } from "@/test/i18n";
import { AppSidebar } from "./app-sidebar";
import { runSessionReset } from "./reset-session";
import { SHELL_SLOTS, type ShellSlots, ShellSlotsContext } from "./shell-slots";
import { type ViewEntry, ViewTableContext } from "./views";

const en = (key: string) => testI18n.t(key);
const IMAGE = en("appSidebar.image");
const VIDEO = en("appSidebar.video");
const AUDIO = en("appSidebar.audio");
const tool = (id: string) => en(`tools.${id}.label`);

const Nothing = () => null;
const viewsFor = (ids: ViewId[]): ViewEntry[] => ids.map((id) => ({ ids: [id], Component: Nothing, key: "none" }));

const SOME_VIEWS = viewsFor([
  "background-remover",
  "depth-map-generator",
  "upscale",
  "compare",
  "video-generate",
  "audio-speech",
  "audio-music",
  "gallery",
  "settings",
]);

let noticeMounts = 0;
function RecoveredJobsNotice() {
  useEffect(() => {
    noticeMounts += 1;
  }, []);
  return <p>recovered jobs</p>;
}

function renderSidebar(views: readonly ViewEntry[] = SOME_VIEWS, slots: Partial<ShellSlots> = {}) {
  return render(
    <WithTranslations>
      <ViewTableContext.Provider value={views}>
        <ShellSlotsContext.Provider value={{ ...SHELL_SLOTS, ...slots }}>
          <TooltipProvider delayDuration={0}>
            <SidebarProvider>
              <AppSidebar />
              <input aria-label="prompt" />
            </SidebarProvider>
          </TooltipProvider>
        </ShellSlotsContext.Provider>
      </ViewTableContext.Provider>
    </WithTranslations>,
  );
}

const sidebar = () => document.querySelector('[data-slot="sidebar"]') as HTMLElement;
// The group's menu button (its fold button carries the same name).
const groupButton = (name: string) =>
  screen.getAllByRole("button", { name }).find((b) => b.dataset.slot === "sidebar-menu-button") as HTMLElement;
const groupItem = (name: string) => groupButton(name).closest("li") as HTMLElement;
const unfold = (name: string) => fireEvent.click(within(groupItem(name)).getByRole("button", { name, expanded: false }));
const subLabels = (name: string) =>
  Array.from(groupItem(name).querySelectorAll('[data-slot="sidebar-menu-sub-button"]')).map((b) => b.textContent);
const go = (view: ViewId) => act(() => useNavigationStore.getState().setActiveView(view));

beforeEach(() => {
  useNavigationStore.setState(useNavigationStore.getInitialState());
  act(() => {
    useSettingsStore.setState({ visibleTools: { ...DEFAULT_VISIBLE_TOOLS } });
  });
  noticeMounts = 0;
});

describe("AppSidebar", () => {
  it("lists the offered tools that have a view, in registry order, and the places that exist", () => {
    // The catalogue's label wins over the registry's: give one tool a text the registry lacks.
    const compare = tool("compare");
    testI18n.addResource("en", "translation", "tools.compare.label", `${compare} (catalogue)`);
    onTestFinished(() => void testI18n.addResource("en", "translation", "tools.compare.label", compare));
    renderSidebar();
    const groups = screen
      .getAllByRole("button", { expanded: false })
      .filter((b) => b.closest("[data-sidebar-account-actions]") === null && !b.hasAttribute("data-screenshot-menu"))
      .map((b) => b.getAttribute("aria-label"));
    expect(groups).toEqual([IMAGE, VIDEO, AUDIO]);
    unfold(IMAGE);
    // Depth maps are hidden by default.
    expect(subLabels(IMAGE)).toEqual([
      tool("generate"),
      tool("background-remover"),
      tool("upscale"),
      `${compare} (catalogue)`,
    ]);
    expect(screen.getByRole("button", { name: en("appSidebar.gallery") })).toBeTruthy();
    expect(screen.getByRole("button", { name: en("appSidebar.settings") })).toBeTruthy();
    expect(screen.queryByRole("button", { name: en("threeD.title") })).toBeNull();
    expect(screen.queryByRole("button", { name: en("appSidebar.account") })).toBeNull();

    act(() => {
      useSettingsStore.getState().setToolVisible("depth-map-generator", true);
      useSettingsStore.getState().setToolVisible("compare", false);
    });
    expect(subLabels(IMAGE)).toEqual([
      tool("generate"),
      tool("background-remover"),
      tool("depth-map-generator"),
      tool("upscale"),
    ]);
  });

  it("leaves out groups whose entry view is missing and keeps mandatory tools whatever the setting", () => {
    renderSidebar(viewsFor(["audio-speech", "audio-music"]));
    expect(screen.queryByRole("button", { name: VIDEO })).toBeNull();
    act(() => {
      for (const id of Object.keys(DEFAULT_VISIBLE_TOOLS)) useSettingsStore.getState().setToolVisible(id, false);
    });
    unfold(AUDIO);
    const speech = within(groupItem(AUDIO)).getByRole("button", { name: tool("audio-speech") });
    expect(speech.getAttribute("type")).toBe("button");
    expect(subLabels(AUDIO)).toEqual([tool("audio-speech")]);
    unfold(IMAGE);
    expect(subLabels(IMAGE)).toEqual([tool("generate")]);
  });

  it("opens a group's first tool with a view while the group's entry view is missing", () => {
    renderSidebar(viewsFor(["video-upscale", "settings"]));
    fireEvent.click(groupButton(VIDEO));
    expect(useNavigationStore.getState().activeView).toBe("video-upscale");
    unfold(VIDEO);
    expect(subLabels(VIDEO)).toEqual([tool("video-upscale")]);
    act(() => {
      useSettingsStore.getState().setToolVisible("video-upscale", false);
    });
    expect(screen.queryByRole("button", { name: VIDEO })).toBeNull();
  });

  it("navigates from groups and tools and keeps a group lit for a tool switched off while shown", () => {
    renderSidebar();
    fireEvent.click(groupButton(AUDIO));
    expect(useNavigationStore.getState().activeView).toBe("audio-speech");
    unfold(IMAGE);
    fireEvent.click(within(groupItem(IMAGE)).getByText(tool("upscale")));
    expect(useNavigationStore.getState().activeView).toBe("upscale");
    const image = groupButton(IMAGE);
    expect(image.dataset.active).toBe("true");
    act(() => {
      useSettingsStore.getState().setToolVisible("upscale", false);
    });
    expect(subLabels(IMAGE)).not.toContain(tool("upscale"));
    expect(image.dataset.active).toBe("true");
    // The fold button only folds.
    fireEvent.click(within(groupItem(IMAGE)).getByRole("button", { name: IMAGE, expanded: true }));
    expect(useNavigationStore.getState().activeView).toBe("upscale");
  });

  it("collapses to icons, keeping the footer's notices mounted, and shows tooltips only then", async () => {
    renderSidebar(SOME_VIEWS, { recoveredJobsNotice: RecoveredJobsNotice });
    expect(sidebar().dataset.state).toBe("expanded");
    const gallery = screen.getByRole("button", { name: en("appSidebar.gallery") });
    fireEvent.focus(gallery);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.blur(gallery);

    fireEvent.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    expect(sidebar().dataset.state).toBe("collapsed");
    expect(sidebar().dataset.collapsible).toBe("icon");
    expect(screen.getByText("recovered jobs")).toBeTruthy();
    expect(screen.getByRole("button", { name: en("resetSession.button") })).toBeTruthy();
    expect(noticeMounts).toBe(1);
    fireEvent.focus(gallery);
    expect((await screen.findByRole("tooltip")).textContent).toBe(en("appSidebar.gallery"));
  });

  it("toggles with Ctrl+B except in a text field or with Shift", () => {
    renderSidebar();
    const press = (target: Element, init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      act(() => {
        target.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    expect(press(screen.getByLabelText("prompt"), { key: "b", ctrlKey: true })).toBe(false);
    expect(sidebar().dataset.state).toBe("expanded");
    expect(press(document.body, { key: "B", ctrlKey: true, shiftKey: true })).toBe(false);
    expect(sidebar().dataset.state).toBe("expanded");
    expect(press(document.body, { key: "b", ctrlKey: true })).toBe(true);
    expect(sidebar().dataset.state).toBe("collapsed");
    press(document.body, { key: "b", metaKey: true });
    expect(sidebar().dataset.state).toBe("expanded");
  });

  it("sits at the right edge for right-to-left text", async () => {
    renderSidebar();
    expect(sidebar().dataset.side).toBe("left");
    await act(async () => document.documentElement.setAttribute("dir", "rtl"));
    expect(sidebar().dataset.side).toBe("right");
    await act(async () => document.documentElement.removeAttribute("dir"));
  });

  it.each<[ViewId, string | null]>([
    ["audio-music", null],
    ["3d", null],
    ["video-upscale", null],
    ["settings", "image presets"],
    ["video-edit", "video presets edit"],
    ["video-generate", "video presets generate"],
  ])("shows the presets for %s: %s", async (view, expected) => {
    renderSidebar(SOME_VIEWS, {
      imagePresets: () => <p data-testid="presets">image presets</p>,
      videoPresets: ({ mode }) => <p data-testid="presets">video presets {mode}</p>,
    });
    go(view);
    const shown = () => screen.queryByTestId("presets")?.textContent ?? null;
    if (view.startsWith("video-") && expected !== null) {
      // The video picker waits for the video texts of the language.
      expect(shown()).toBeNull();
      await screen.findByTestId("presets");
    }
    expect(shown()).toBe(expected);
  });

  it("marks an unseen video result until the workspace is reset", () => {
    renderSidebar();
    const videoReady = en("appSidebar.videoReady");
    expect(screen.queryByRole("img", { name: videoReady })).toBeNull();
    act(() => useNavigationStore.getState().setVideoResultUnseen(true));
    expect(screen.getByRole("img", { name: videoReady })).toBeTruthy();
    act(() => runSessionReset([]));
    expect(screen.queryByRole("img", { name: videoReady })).toBeNull();
  });

  it("shows the generating dot and tooltip on the image group", async () => {
    renderSidebar(SOME_VIEWS, { useImageGenerating: () => true });
    const image = groupButton(IMAGE);
    expect(image.querySelector("[data-generating-dot]")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    fireEvent.focus(image);
    expect((await screen.findByRole("tooltip")).textContent).toBe(en("appSidebar.imageGenerating"));
  });
});

describe("AccountEntry", () => {
  it.each<[AccountStatus, string, boolean]>([
    ["connecting", "bg-amber-500", false],
    ["connected", "bg-brand", false],
    ["disconnected", "bg-destructive", true],
    ["error", "bg-destructive", true],
    ["reauth_required", "bg-destructive", true],
  ])("colours the dot for %s", (status, colour, pulses) => {
    function Entry() {
      return <AccountEntry status={status} balance={<span>12 credits</span>} />;
    }
    renderSidebar([], { accountEntry: Entry });
    const button = screen.getByRole("button", { name: (name) => name.startsWith(en("appSidebar.account")) });
    const dot = button.querySelector("[data-account-status]")!;
    expect(dot.classList.contains(colour)).toBe(true);
    expect(dot.classList.contains("animate-pulse")).toBe(pulses);
    fireEvent.click(button);
    expect(useNavigationStore.getState().activeView).toBe("account");
    expect(button.dataset.active).toBe("true");
  });
});

describe("useSidebar", () => {
  it("throws outside a provider", () => {
    function Reader() {
      useSidebar();
      return null;
    }
    const quiet = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Reader />)).toThrow("useSidebar must be used within a SidebarProvider.");
    } finally {
      console.error = quiet;
    }
  });
});
