// Checks of what the window draws, shared by the suites that look at layout and colour: the
// window brought to a size, element boxes, and the contrast of a control's edge against what
// lies around it, read from a screenshot's pixels.
import { settledBoxes, until } from "./harness.mjs";

// Resizes the main window so that the page is `width` × `height` and waits until it is.
export async function pageSize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await until(
    async () => {
      const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
      return w === width && h === height;
    },
    `a ${width} × ${height} page`,
  );
}

// The element's rectangle in page pixels, or null.
export const box = (driver, selector) =>
  driver.executeScript("const e = document.querySelector(arguments[0]); return e && e.getBoundingClientRect().toJSON()", selector);

// WCAG contrast of two sRGB colours given as [r, g, b] in 0..255.
export function contrast(a, b) {
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The strongest contrast between the background just above the element (5 px over its top
// edge, at its middle) and the pixels of its top 4 px, read from a screenshot: the outline,
// track edge or fill that tells the control apart from its surroundings.
export async function edgeContrast(driver, selector) {
  await driver.executeAsyncScript(
    `const [selector, done] = arguments;
     document.querySelector(selector)?.scrollIntoView({ block: "center" });
     requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
    selector,
  );
  // The screenshot and the element's rectangle are read one call apart: taken again until the
  // element stood still across both, so that the pixels read are the element's own.
  const pixels = await until(async () => {
    const [before] = await settledBoxes(driver, [selector]);
    const shot = await driver.takeScreenshot();
    const read = await driver.executeAsyncScript(
      `const [selector, png, done] = arguments;
       const element = document.querySelector(selector);
       if (!element) return done(null);
       const r = element.getBoundingClientRect();
       const image = new Image();
       image.onerror = () => done(null);
       image.onload = () => {
         const scale = image.naturalWidth / innerWidth;
         const canvas = document.createElement('canvas');
         canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;
         const context = canvas.getContext('2d');
         context.drawImage(image, 0, 0);
         const at = (x, y) => [...context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3)];
         const x = r.left + r.width / 2;
         done({ place: [r.left, r.top, r.width, r.height], outside: at(x, r.top - 5), edge: [0, 1, 2, 3].map((d) => at(x, r.top + d + 0.01)) });
       };
       image.src = 'data:image/png;base64,' + png;`,
      selector,
      shot,
    );
    if (!read) throw new Error(`no pixels for ${selector}`);
    const still = read.place.join() === [before.left, before.top, before.width, before.height].join();
    return still ? read : null;
  }, `${selector} to stand still while the screen is read`);
  return Math.max(...pixels.edge.map((pixel) => contrast(pixel, pixels.outside)));
}
