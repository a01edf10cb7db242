import { useEffect, useState } from "react";

// The answer of `load`, called once after mount; null until it resolves, and for good when it
// rejects. An answer that arrives after unmount is dropped. `load` is called again only when
// its identity changes, so pass a function that does not change between renders.
export function useLoaded<T>(load: () => Promise<T>): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let shown = true;
    load().then(
      (answer) => {
        if (shown) setValue(() => answer);
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, [load]);
  return value;
}
