import { type ClassValue, clsx } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names (strings, lists, conditional maps) and resolves conflicting utilities,
// the later one winning, so a caller's className overrides a component's default.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
