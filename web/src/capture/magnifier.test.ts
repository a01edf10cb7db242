import { describe, expect, it } from "vitest";
import type { DesktopRect } from "./geometry";
import { MagnifierFeed, type MagnifierView } from "./magnifier";

function setUp() {
  let clock = 1000;
  const requests: { rect: DesktopRect; answer: (b64: string) => void; fail: (e: unknown) => void }[] = [];
  const shown: MagnifierView[] = [];
  const feed = new MagnifierFeed({
    ratio: 1.5,
    show: (view) => shown.push(view),
    now: () => clock,
    capture: (rect) => new Promise((answer, fail) => requests.push({ rect, answer, fail })),
  });
  return { feed, requests, shown, advance: (ms: number) => (clock += ms) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("magnifier feed", () => {
  it("asks nothing before the origin is known, then at most once per 50 ms", () => {
    const { feed, requests, advance } = setUp();
    feed.update(10, 10);
    expect(requests).toHaveLength(0);
    feed.setOrigin({ x: -1920, y: 0 });
    feed.update(100, 100);
    advance(49);
    feed.update(101, 101);
    advance(1);
    feed.update(102, 102);
    expect(requests.map((r) => r.rect)).toEqual([
      { x: -1783, y: 137, width: 26, height: 26 },
      { x: -1780, y: 140, width: 26, height: 26 },
    ]);
  });

  it("shows only the answer to the latest request, in whatever order answers come", async () => {
    const { feed, requests, shown, advance } = setUp();
    feed.setOrigin({ x: 0, y: 0 });
    feed.update(10, 20);
    advance(50);
    feed.update(30, 40);
    requests[1].answer("iVBORw0KGgoNEW=");
    requests[0].answer("iVBORw0KGgoOLD=");
    await settle();
    expect(shown).toEqual([{ cssX: 30, cssY: 40, dataUrl: "data:image/png;base64,iVBORw0KGgoNEW=", globalX: 45, globalY: 60 }]);
  });

  it("keeps the previous image when a capture fails, and drops every answer after stop", async () => {
    const { feed, requests, shown, advance } = setUp();
    feed.setOrigin({ x: 0, y: 0 });
    feed.update(10, 10);
    requests[0].answer("AAAA");
    await settle();
    advance(50);
    feed.update(20, 20);
    requests[1].fail("X error BadMatch");
    await settle();
    expect(shown.map((v) => v.dataUrl)).toEqual(["data:image/png;base64,AAAA"]);
    advance(50);
    feed.update(30, 30);
    feed.stop();
    requests[2].answer("BBBB");
    advance(50);
    feed.update(40, 40);
    await settle();
    expect(shown).toHaveLength(1);
    expect(requests).toHaveLength(3);
  });
});
