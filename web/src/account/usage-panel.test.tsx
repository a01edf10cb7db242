import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { PRICING_PAGE } from "@/lib/product-pages";
import { type FakeTransport, installFakeTransport } from "@/platform/testing/fake-transport";
import { WithEnglish } from "@/test/english";
import type { AccountUsage, UsageEntry } from "./account-api";
import { link_pricing_catalogue } from "./catalogue-link";
import { CreditsCard } from "./credits-card";
import { UsagePanel } from "./usage-panel";

let fake: FakeTransport;

beforeEach(() => {
  fake = installFakeTransport({ "plugin:shell|open": () => null });
  link_pricing_catalogue(null);
});

const show = (node: React.ReactNode) => render(<WithEnglish>{node}</WithEnglish>);

describe("CreditsCard", () => {
  it("fills the bar to the share left, kept between 0 and 100, coloured by the warning", () => {
    const cases: [remaining: number, total: number, warning: "expiredWarning" | "lowBalanceWarning" | null, fill: string, colour: string][] = [
      [25, 100, null, "translateX(-75%)", "brand"],
      [150, 100, null, "translateX(-0%)", "brand"],
      [-5, 100, "lowBalanceWarning", "translateX(-100%)", "warning"],
      [5, 100, "expiredWarning", "translateX(-95%)", "expired"],
    ];
    for (const [remaining, total, warning, fill, colour] of cases) {
      const { container, unmount } = show(<CreditsCard remaining={remaining} total={total} expiresAt={null} warning={warning} />);
      const bar = container.querySelector("[data-credits-bar]")!;
      expect(bar.getAttribute("data-credits-bar")).toBe(colour);
      expect((bar.querySelector("[data-slot=progress-indicator]") as HTMLElement).style.transform).toBe(fill);
      unmount();
    }
  });

  it("shows the expiry, the warning's text and the way to buy more", () => {
    show(<CreditsCard remaining={5} total={0} expiresAt="2026-02-03T12:00:00Z" warning="expiredWarning" />);
    expect(screen.getByText(`expires ${new Intl.DateTimeFormat("en", { dateStyle: "short" }).format(Date.parse("2026-02-03T12:00:00Z"))}`)).toBeTruthy();
    expect(screen.queryByText(/^of /)).toBeNull();
    expect(document.querySelector("[data-credits-bar]")).toBeNull();
    const warning = document.querySelector("[data-balance-warning]") as HTMLElement;
    expect(within(warning).getByText("Your credits have expired.")).toBeTruthy();
    expect(warning.className).toContain("text-destructive");
    fireEvent.click(within(warning).getByRole("button", { name: "Buy more credits" }));
    expect(fake.callsTo("plugin:shell|open")[0].args).toMatchObject({ path: PRICING_PAGE });
  });
});

describe("UsagePanel", () => {
  const today = new Date();
  const entry = (modelId: string, credits: number, extra: Partial<UsageEntry> = {}): UsageEntry => ({
    modelId,
    operation: "generate",
    creditsCharged: credits,
    status: "succeeded",
    createdAt: today.toISOString(),
    ...extra,
  });
  const usage: AccountUsage = {
    totalGenerations: 12,
    totalCreditsCharged: 40,
    byModel: [
      { modality: "image", modelId: "img-1", generationCount: 2, creditsCharged: 10 },
      { modality: "audio", modelId: "tts", generationCount: 1, creditsCharged: 30 },
      { modality: "3d", modelId: "mesh", generationCount: 1, creditsCharged: 0 },
    ],
    recent: [
      entry("img-1", 3),
      entry("enhance", 1, { operation: "enhance" }),
      entry("voice", 1, { operation: "voice_prompt", status: "refunded" }),
      ...Array.from({ length: 7 }, (_, i) => entry(`old-${i}`, 1)),
    ],
  };

  it("charts the credits per period, the models by credits with their tags, and the last 8 entries", () => {
    // The interface's own name comes before the catalogue's, which comes before the id.
    link_pricing_catalogue({
      fetchPricing: async () => null,
      useModels: () => [
        { id: "img-1", displayName: "Image One" },
        { id: "tts", displayName: "tts (catalogue)" },
      ],
      ownModelName: (id) => (id === "tts" ? "Speech Model" : null),
    });
    show(<UsagePanel usage={usage} />);
    expect(screen.getByRole("tab", { name: "Day" }).getAttribute("aria-selected")).toBe("true");
    const bars = () => [...document.querySelectorAll("[data-usage-bar]")].map((b) => Number(b.getAttribute("data-usage-bar")));
    // Today's bar holds everything but the refunded entry.
    expect(bars()).toEqual([0, 0, 0, 0, 0, 0, 11]);
    fireEvent.click(screen.getByRole("tab", { name: "Week" }));
    expect(bars()).toHaveLength(8);
    fireEvent.click(screen.getByRole("tab", { name: "Month" }));
    expect(bars()).toHaveLength(6);

    const models = [...document.querySelectorAll("[data-usage-model]")].map((m) => m.getAttribute("data-usage-model"));
    expect(models).toEqual(["tts", "img-1", "mesh"]);
    const tts = document.querySelector("[data-usage-model=tts]") as HTMLElement;
    expect(within(tts).getByText("Audio")).toBeTruthy();
    expect(within(tts).getByText("Speech Model")).toBeTruthy();
    expect(within(tts).getByText("1 generations · 30 credits")).toBeTruthy();
    expect(within(document.querySelector("[data-usage-model=mesh]") as HTMLElement).getByText("3d")).toBeTruthy();
    expect(within(document.querySelector("[data-usage-model='img-1']") as HTMLElement).getByText("Image One")).toBeTruthy();

    const recent = screen.getByText("Recent activity").parentElement!.querySelectorAll("li");
    expect(recent).toHaveLength(8);
    expect(within(recent[1] as HTMLElement).getByText("enhanced prompt")).toBeTruthy();
    expect(within(recent[2] as HTMLElement).getByText("voice prompt")).toBeTruthy();
    expect(within(recent[2] as HTMLElement).getByText("Refunded")).toBeTruthy();
    expect(within(recent[0] as HTMLElement).getByText("3 credits")).toBeTruthy();
  });

  it("says so when the period holds no usage", () => {
    show(<UsagePanel usage={{ ...usage, byModel: [], recent: [entry("x", 2, { status: "refunded" })] }} />);
    expect(screen.getByText("No usage in this period.")).toBeTruthy();
    expect(screen.queryByText("By model")).toBeNull();
  });
});
