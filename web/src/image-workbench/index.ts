// The image markup workbench. Its view is loaded on demand from ./image-workbench-view.

export {
  type EditOperation,
  HISTORY_LIMIT,
  MARKUP_COLORS,
  plan_render,
  without_markups,
} from "./operations";
