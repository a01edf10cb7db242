import { useEffect, useState } from "react";

// An object URL that shows the file, made when the file changes and revoked when it is
// replaced or its user unmounts; null without a file.
export function useObjectUrl(file: Blob | null): string | null {
  const [url, setUrl] = useState<{ file: Blob; url: string } | null>(null);
  useEffect(() => {
    if (!file) {
      setUrl(null);
      return;
    }
    const made = URL.createObjectURL(file);
    setUrl({ file, url: made });
    return () => URL.revokeObjectURL(made);
  }, [file]);
  // Until the effect has run for a new file, the old file's URL is not shown for it.
  return url && url.file === file ? url.url : null;
}
