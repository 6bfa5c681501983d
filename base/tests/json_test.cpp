#include "vbase/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, KeepsOrderAndNumberKinds) {
    const auto value = vbase::parse_json(R"({"b": 1, "a": -2, "c": 1.5})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->begin().key(), "b");
    EXPECT_TRUE((*value)["b"].is_number_unsigned());
    EXPECT_TRUE((*value)["a"].is_number_integer());
    EXPECT_TRUE((*value)["c"].is_number_float());
}

TEST(ParseJson, RefusesDeepAndMalformedText) {
    EXPECT_TRUE(vbase::parse_json(nested_arrays(vbase::kMaxJsonDepth)));
    const auto deep = vbase::parse_json(nested_arrays(vbase::kMaxJsonDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
    // A deep member followed by another member: the case where copying would recurse.
    EXPECT_FALSE(vbase::parse_json("{\"x\": " + nested_arrays(100000) + ", \"y\": 1}"));
    EXPECT_FALSE(vbase::parse_json("{\"a\": "));
    EXPECT_FALSE(vbase::parse_json("[1, 2] trailing"));
    // The parser alone would stop at the NUL and accept the object before it.
    const auto nul = vbase::parse_json(std::string_view("{\"a\":1}\0junk", 12));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "invalid character NUL at byte 7");
}

// The parser's message quotes the token it was reading: a string that never closes is quoted by
// its start and end, with the byte where the parser stopped, in a message of its own small size.
TEST(ParseJson, AnUnclosedStringIsQuotedBoundedWithItsByteOffset) {
    const std::string text = "{\"a\":\"" + std::string(1 << 20, 'x') + "yz";
    const auto value = vbase::parse_json(text);
    ASSERT_FALSE(value);
    EXPECT_LT(value.error().size(), 600u) << value.error().substr(0, 600);
    EXPECT_NE(value.error().find("missing closing quote; last read: '\"xxx"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find(" bytes ...]xxx"), std::string::npos) << value.error();
    EXPECT_TRUE(value.error().ends_with(fmt::format("xxyz' at byte {}", text.size()))) << value.error();
    // Within the text, the byte of the character it stopped at.
    const auto inside = vbase::parse_json("[1, x]");
    ASSERT_FALSE(inside);
    EXPECT_TRUE(inside.error().ends_with("' at byte 4")) << inside.error();
}

TEST(ParseJson, BuildsWhatTheLibrarysOwnParserBuilds) {
    // Repeated names among them: the first place, the last value, at any depth.
    for (const std::string text : {
             R"({"a": 1, "b": [true, null, "x"], "c": {"d": 2.5}})",
             R"({"a": 1, "b": 2, "a": 3})",
             R"({"a": {"x": 1}, "b": 0, "a": [1], "c": 4, "a": {"y": {"z": 1, "z": 2}}})",
             R"([{"k": 1, "k": 1}, {}, [], {"": 0, "": 1}])",
             R"("text")",
         }) {
        SCOPED_TRACE(text);
        const auto value = vbase::parse_json(text);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->dump(), vbase::Json::parse(text).dump());
    }
    for (const std::string text : {"{\"a\": }", "[1, 2", "{\"a\" 1}", "[1] [2]"}) {
        SCOPED_TRACE(text);
        const auto value = vbase::parse_json(text);
        ASSERT_FALSE(value);
        std::string expected;
        try {
            const auto unused = vbase::Json::parse(text);
            ADD_FAILURE() << "the library took " << unused.dump();
        } catch (const vbase::Json::exception& e) {
            expected = e.what();
        }
        EXPECT_EQ(value.error(), expected);
    }
}

}  // namespace
