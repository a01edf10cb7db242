// A hidden file input opened from a button of the caller's own: the input is cleared after
// every choice so that choosing the same file again is seen.

import { type ReactNode, useRef } from "react";

export function useFilePicker(accept: string, multiple: boolean, onFiles: (files: File[]) => void): [ReactNode, () => void] {
  const input = useRef<HTMLInputElement>(null);
  const element = (
    <input
      ref={input}
      type="file"
      hidden
      multiple={multiple}
      accept={accept}
      data-file-picker={accept}
      onChange={(event) => {
        const files = [...(event.target.files ?? [])];
        event.target.value = "";
        if (files.length > 0) onFiles(files);
      }}
    />
  );
  return [element, () => input.current?.click()];
}
