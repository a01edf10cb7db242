// The pulsing block that stands in the view area while a view is not ready to draw: its
// module is still loading, or the texts it needs are.
export function ViewPlaceholder() {
  return <div data-slot="view-placeholder" aria-hidden="true" className="min-h-0 flex-1 animate-pulse bg-card/30" />;
}
