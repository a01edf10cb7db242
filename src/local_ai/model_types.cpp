/*
 * Converts the two model-choice enums to and from their text names through a table for each enum,
 * where a name's position equals the enumerator's numeric value. Formatting indexes the table,
 * parsing searches it and the name lists are views of it, so a name changed there changes in all
 * three.
 */
#include "local_ai/model_types.h"

#include <array>
#include <cstddef>

namespace korvane::local_ai {

namespace {

// Indexed by the enumerators' values.
constexpr std::array<std::string_view, 2> kTierNames{"fast", "quality"};
constexpr std::array<std::string_view, 4> kUpscaleModelNames{"standard", "standardAlt", "cleanup",
                                                             "cleanupAlt"};

// The matching index is cast straight to Enum, so "cleanup" at index 2 gives
// UpscaleModel::Cleanup; reordering either the table or the enum alone would break this.
template <class Enum, std::size_t N>
std::optional<Enum> parse(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<Enum>(i);
    return std::nullopt;
}

}  // namespace

std::string_view model_tier_name(ModelTier tier) { return kTierNames[static_cast<std::size_t>(tier)]; }

std::optional<ModelTier> parse_model_tier(std::string_view name) {
    return parse<ModelTier>(kTierNames, name);
}

std::span<const std::string_view> model_tier_names() { return kTierNames; }

std::string_view upscale_model_name(UpscaleModel model) {
    return kUpscaleModelNames[static_cast<std::size_t>(model)];
}

std::optional<UpscaleModel> parse_upscale_model(std::string_view name) {
    return parse<UpscaleModel>(kUpscaleModelNames, name);
}

std::span<const std::string_view> upscale_model_names() { return kUpscaleModelNames; }

}  // namespace korvane::local_ai
