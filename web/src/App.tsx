export function App() {
  return <main data-slot="app-root">Korvane</main>;
}
