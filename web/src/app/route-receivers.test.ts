// A frame sent to the image generation view becomes its original image, and the view opens.

import { afterEach, expect, it } from "vitest";
import { useImageWorkspaceStore } from "@/image-generation";
import { linkRouteReceivers, routeFile } from "@/media";
import { useNavigationStore } from "@/state/navigation-store";
import { useVideoGenerationStore } from "@/video-generation";
import { link_route_receivers } from "./route-receivers";

const { setOriginalImage } = useImageWorkspaceStore.getState();
afterEach(() => {
  useImageWorkspaceStore.setState({ setOriginalImage });
  linkRouteReceivers({ "image-base": undefined });
});

it("hands an image-base file to the image workspace before it opens the generate view", async () => {
  const taken: { file: File; view: string }[] = [];
  useImageWorkspaceStore.setState({
    setOriginalImage: async (file) => {
      if (file) taken.push({ file, view: useNavigationStore.getState().activeView });
    },
  });
  useNavigationStore.setState({ activeView: "video-upscale" });
  link_route_receivers();
  const frame = new File([new Uint8Array([1])], "clip-first-frame.png", { type: "image/png" });
  await routeFile(frame, "image-base");
  expect(taken).toEqual([{ file: frame, view: "video-upscale" }]);
  expect(useNavigationStore.getState().activeView).toBe("generate");
});

it.each([
  ["video-first-frame", "setFirstFrame"],
  ["video-last-frame", "setLastFrame"],
] as const)("hands a %s file to the video generation store and opens its view", async (target, action) => {
  const original = useVideoGenerationStore.getState()[action];
  const taken: File[] = [];
  useVideoGenerationStore.setState({ [action]: async (file: File | null) => void (file && taken.push(file)) });
  try {
    useNavigationStore.setState({ activeView: "gallery" });
    link_route_receivers();
    const frame = new File([new Uint8Array([1])], "frame.png", { type: "image/png" });
    await routeFile(frame, target);
    expect(taken).toEqual([frame]);
    expect(useNavigationStore.getState().activeView).toBe("video-generate");
  } finally {
    useVideoGenerationStore.setState({ [action]: original });
    linkRouteReceivers({ [target]: undefined });
  }
});
