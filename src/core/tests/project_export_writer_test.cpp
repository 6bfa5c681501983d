// The JSON writer of project documents: number forms, layout and the one error.
#include "vantorix_core/project/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using vantorix_core::project::json_f32;
using vantorix_core::project::write_compact_json;
using vantorix_core::project::write_pretty_json;
using vbase::Json;

// On an error this records a failure and gives an empty text, so a caller's comparison fails as
// well instead of reading a result that is not there.
std::string compact(const Json& value) {
    auto text = write_compact_json(value);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// The rows fix where the notation changes: 0.0001 and 1e15 are written out, while 0.00009 and 1e16
// take an exponent, without a plus sign or padding zeros. A whole number keeps ".0", so it reads
// back as a float and not as an integer.
TEST(ProjectWriter, FloatsInTheirShortestFormWithFractionOrExponent) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {30.0, "30.0"},
        {0.5, "0.5"},
        {1e-7, "1e-7"},
        {-2.5e-12, "-2.5e-12"},
        {0.0001, "0.0001"},
        {0.00009, "9e-5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = compact(Json(c.value));
        EXPECT_EQ(text, c.text);
        // NaN and the infinities have no JSON number and become null, so there is nothing to read
        // back.
        if (std::isfinite(c.value)) {
            double back = 0.0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            // Comparing the bytes tells -0.0 from 0.0, which == would take as equal.
            EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0);
        }
    }
    // Integers stay integers, whatever their range.
    EXPECT_EQ(compact(Json::array(
                  {3, -2, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()})),
              "[3,-2,18446744073709551615,-9223372036854775808]");
}

// Members stay in the order of insertion ("list" comes before "b"), and empty containers stay on
// one line.
TEST(ProjectWriter, PrettyLayout) {
    Json doc = Json::object();
    doc["a"] = 1;
    doc["empty_object"] = Json::object();
    doc["empty_array"] = Json::array();
    doc["list"] = Json::array({1.5, Json::object({{"k", nullptr}}), "t\"x\\\n\x01"});
    doc["b"] = true;
    const auto text = write_pretty_json(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"a\": 1,\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"list\": [\n"
              "    1.5,\n"
              "    {\n"
              "      \"k\": null\n"
              "    },\n"
              "    \"t\\\"x\\\\\\n\\u0001\"\n"
              "  ],\n"
              "  \"b\": true\n"
              "}");
    EXPECT_EQ(compact(doc),
              R"({"a":1,"empty_object":{},"empty_array":[],"list":[1.5,{"k":null},"t\"x\\\n\u0001"],"b":true})");
}

TEST(ProjectWriter, TextThatIsNotUtf8IsRefused) {
    // The byte ff occurs nowhere in UTF-8, and c3 opens a two-byte sequence that ends here too
    // early.
    for (const std::string& bad : {std::string("clip\xff.mp4"), std::string("\xc3")}) {
        // As a value and as a key.
        for (const Json& doc : {Json::object({{"videofile", bad}}), Json::object({{bad, 1}})}) {
            const auto pretty = write_pretty_json(doc);
            ASSERT_FALSE(pretty);
            EXPECT_NE(pretty.error().find("UTF-8"), std::string::npos) << pretty.error();
            EXPECT_FALSE(write_compact_json(doc));
        }
    }
    // The same c3 followed by a9 is a complete character, so text beyond ASCII passes.
    EXPECT_TRUE(write_pretty_json(Json::object({{"name", "caf\xc3\xa9"}})));
}

TEST(ProjectWriter, SinglePrecisionValuesKeepTheirOwnDigits) {
    // Widened as it is, 0.1f would print as 0.10000000149011612; json_f32 gives the double whose
    // shortest form has the float's own digits.
    EXPECT_EQ(compact(Json::array({json_f32(0.1f), json_f32(1.0f), json_f32(0.3333333f), json_f32(-0.0f)})),
              "[0.1,1.0,0.3333333,-0.0]");
    // Those digits lose nothing: narrowed again, the double is the same float.
    EXPECT_EQ(static_cast<float>(json_f32(0.1f).get<double>()), 0.1f);
    // Values that are not finite are already null after the conversion, before the writer sees
    // them.
    EXPECT_TRUE(json_f32(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(json_f32(std::numeric_limits<float>::infinity()).is_null());
}

}  // namespace
