// The nesting bound on JSON from outside: counted levels, brackets inside strings, and the
// bound itself, just under and just over.
#include "base/json.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, CountsOpenLevelsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t bound;
        bool within;
    };
    const Case cases[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"[[],[],{}]", 2, true},
        {"[[[]]]", 2, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[1]}})", 2, false},
        // Brackets in strings, escaped quotes and escaped backslashes do not change the count.
        {R"(["[[[[", "\"[[[[", "\\", "{{{{"])", 1, true},
        {R"(["\\"][[]])", 1, false},
        // Unbalanced closers do not hand out extra room.
        {"]]]][[[", 2, false},
        // A level counts where the text opens it, even when a repeated key later drops its value.
        {R"({"c":[1,{"b":null}],"c":"x"})", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.bound), c.within) << c.text << " / " << c.bound;
}

TEST(JsonDepth, ParsesUpToTheBoundAndRefusesBeyondIt) {
    auto at_bound = parse_json(arrays(kMaxJsonDepth));
    ASSERT_TRUE(at_bound.ok()) << at_bound.error();
    EXPECT_TRUE(at_bound->is_array());
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100'000}}) {
        auto refused = parse_json(arrays(depth));
        ASSERT_FALSE(refused.ok()) << depth;
        EXPECT_EQ(refused.error(), "the JSON text is nested deeper than 512 levels");
    }
    // A NUL byte ends the text for the parser underneath, so what follows one went unread.
    for (std::string_view text : {std::string_view("[1,"), std::string_view("9\0[[[[[]][]]]]", 14),
                                  std::string_view("{\"a\":1}\0junk", 12)}) {
        auto invalid = parse_json(text);
        ASSERT_FALSE(invalid.ok()) << text;
        EXPECT_EQ(invalid.error(), "the JSON text is not valid");
    }
}

}  // namespace
}  // namespace korvane::base
