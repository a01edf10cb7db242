// The icons behind the preset icon names.

import {
  Aperture, Armchair, Bird, Blend, Camera, Car, Cloud, CloudFog, CloudRain, Contrast, Crop, Droplets, Film, Focus,
  Gauge, Gem, Layers, Leaf, Lightbulb, type LucideIcon, MonitorPlay, Music, Package, Palette, Shapes, Snowflake,
  Sparkles, Sun, SunDim, Sunset, Timer, Type, Users, Wand2, Wind, Waves, Zap,
} from "lucide-react";
import type { PRESET_ICON_NAMES } from "./catalogue";

const ICONS: Record<(typeof PRESET_ICON_NAMES)[number], LucideIcon> = {
  Armchair, Car, CloudRain, Layers, Leaf, Snowflake, Sunset, Users, Camera, Contrast, Lightbulb, Package, Palette,
  Shapes, Sun, Type, Wand2, Aperture, Droplets, Waves, Gem, Cloud, CloudFog, Bird, Zap, Gauge, Film, Blend, Focus,
  SunDim, Crop, Music, MonitorPlay, Timer, Wind,
};

export function PresetIcon({ name, className }: { name: string; className?: string }) {
  const Icon = (ICONS as Record<string, LucideIcon>)[name] ?? Sparkles;
  return <Icon aria-hidden data-icon={Icon === Sparkles ? "Sparkles" : name} className={className} />;
}
