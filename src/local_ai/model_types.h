// The model choices that the local AI commands take as arguments: the tier of a two-model
// tool (background removal, depth, detection) and the main model of the upscaler. The names
// are the exact strings the web interface sends; matching is byte for byte, case-sensitive.
//
// Thread-safe: plain values and pure functions.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korvane::local_ai {

enum class ModelTier { Fast, Quality };

enum class UpscaleModel { Standard, StandardAlt, Cleanup, CleanupAlt };

// "fast", "quality".
std::string_view model_tier_name(ModelTier tier);
std::optional<ModelTier> parse_model_tier(std::string_view name);
std::span<const std::string_view> model_tier_names();

// "standard", "standardAlt", "cleanup", "cleanupAlt".
std::string_view upscale_model_name(UpscaleModel model);
std::optional<UpscaleModel> parse_upscale_model(std::string_view name);
std::span<const std::string_view> upscale_model_names();

}  // namespace korvane::local_ai
