// A byte count as the interface shows download sizes: mebibytes with one decimal, "16.0 MB".
export function format_megabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
