import { useDirection } from "@radix-ui/react-direction";
import { type ComponentProps, useId } from "react";
import { type ResolvedTheme, useResolvedTheme } from "./theme";

// Gradient and filter ids must be unique per instance: two logos on one page must not
// resolve each other's url(#…) references.
function useSvgIds() {
  const base = useId().replace(/[^a-zA-Z0-9_-]/g, "");
  return {
    shadow: `logo-shadow-${base}`,
    gradients: [0, 1, 2, 3].map((i) => `logo-gradient-${i}-${base}`),
  };
}

// The emblem, drawn in a 1000-unit square and placed into the mark's 400-unit view box.
function Emblem({ ids }: { ids: ReturnType<typeof useSvgIds> }) {
  const stops: [string, string][] = [
    ["#01d28e", "#0a9b6c"],
    ["#3ff0b0", "#01b97d"],
    ["#01b97d", "#06734f"],
    ["#8dffd6", "#01d28e"],
  ];
  return (
    <>
      <defs>
        {stops.map(([from, to], i) => (
          <linearGradient key={i} id={ids.gradients[i]} x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stopColor={from} />
            <stop offset="1" stopColor={to} />
          </linearGradient>
        ))}
        <filter id={ids.shadow} x="-20%" y="-20%" width="140%" height="140%">
          <feDropShadow dx="0" dy="12" stdDeviation="18" floodColor="#000" floodOpacity="0.25" />
        </filter>
      </defs>
      <g transform="translate(3.2 2.8) scale(0.38)">
        <g filter={`url(#${ids.shadow})`}>
          <rect x="170" y="120" width="200" height="760" rx="60" fill={`url(#${ids.gradients[0]})`} />
          <path d="M400 470 L700 130 Q720 110 750 110 L880 110 Q910 110 890 140 L560 540 Z" fill={`url(#${ids.gradients[1]})`} />
          <path d="M470 560 L620 470 L890 850 Q905 880 870 880 L740 880 Q715 880 700 860 Z" fill={`url(#${ids.gradients[2]})`} />
          <circle cx="815" cy="500" r="62" fill={`url(#${ids.gradients[3]})`} />
        </g>
        <rect x="60" y="40" width="940" height="940" rx="220" fill="none" stroke="#03ffbe" strokeWidth="7.9" />
      </g>
    </>
  );
}

export function LogoMark(props: ComponentProps<"svg">) {
  const ids = useSvgIds();
  return (
    <svg viewBox="0 0 400 400" xmlns="http://www.w3.org/2000/svg" role="img" aria-label="Korvane" {...props}>
      <Emblem ids={ids} />
    </svg>
  );
}

export function LogoWordmark({
  dir,
  theme,
  ...props
}: Omit<ComponentProps<"svg">, "dir"> & { dir?: "ltr" | "rtl"; theme?: ResolvedTheme }) {
  const ids = useSvgIds();
  const direction = useDirection(dir);
  const resolvedTheme = useResolvedTheme();
  const ink = (theme ?? resolvedTheme) === "light" ? "#000" : "#fff";
  const rtl = direction === "rtl";
  return (
    <svg viewBox="0 0 320 100" xmlns="http://www.w3.org/2000/svg" role="img" aria-label="Korvane" {...props}>
      <g transform={`translate(${rtl ? 229.76157 : 9.7615743} 9.9307592) scale(0.20283579)`}>
        <Emblem ids={ids} />
      </g>
      {/* The direction is set on the text itself: it must not follow the page's. */}
      <text
        x={rtl ? 216 : 104}
        y="64"
        direction={rtl ? "rtl" : "ltr"}
        fill={ink}
        fontSize={rtl ? 44 : 42}
        fontWeight="700"
        fontFamily="Vazirmatn Variable, sans-serif"
      >
        {rtl ? "کوروان" : "Korvane"}
        <tspan fill="#01d28e">.</tspan>
      </text>
    </svg>
  );
}
