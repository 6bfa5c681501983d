#pragma once
// Helpers shared by the lens profile tests: reading one JSON text through every entry.
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace vantorix_core::lens_profile {

// Failure output shows the profile as its JSON form.
inline void PrintTo(const LensProfile& profile, std::ostream* out) { *out << profile.serialize().dump(); }

}  // namespace vantorix_core::lens_profile

namespace lens_test {

using vantorix_core::lens_profile::JsonError;
using vantorix_core::lens_profile::LensProfile;
using Json = vbase::Json;

// One JSON text and what reading it gives: the default profile changed by `expect`, or the
// error message (without position). Where the value form reports a different message
// (surplus elements, the variant-object cases), `value_error` holds it.
struct ReadCase {
    std::string json;
    std::function<void(LensProfile&)> expect;
    std::string error;
    std::optional<std::string> value_error;
};

inline const std::function<void(LensProfile&)> kUnchanged = [](LensProfile&) {};

// Reads `c.json` from text, from a borrowed parsed value and from a moved parsed value.
inline void check_text_form(const ReadCase& c) {
    SCOPED_TRACE("text form: " + c.json);
    auto text = LensProfile::load_from_json(c.json);
    if (c.expect) {
        ASSERT_TRUE(text) << text.error();
        LensProfile expected;
        c.expect(expected);
        expected.recompute_radial_distortion_limit();
        EXPECT_EQ(*text, expected);
    } else {
        ASSERT_FALSE(text) << "read a profile";
        EXPECT_EQ(text.error().message, c.error);
        EXPECT_TRUE(text.error().position.has_value());
    }
}

inline void check_value_form(const ReadCase& c) {
    SCOPED_TRACE("value form: " + c.json);
    const Json value = Json::parse(c.json);
    LensProfile previous;
    previous.name = "previous";
    LensProfile borrowed = previous;
    auto loaded = borrowed.load_from_json_value(value);
    auto moved = LensProfile::deserialize(Json(value));
    if (c.expect) {
        LensProfile expected;
        c.expect(expected);
        expected.recompute_radial_distortion_limit();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(borrowed, expected);
        ASSERT_TRUE(moved) << moved.error();
        moved->recompute_radial_distortion_limit();
        EXPECT_EQ(*moved, expected);
    } else {
        const std::string& error = c.value_error ? *c.value_error : c.error;
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, error);
        EXPECT_EQ(borrowed, previous) << "a failed load changed the profile";
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message, error);
    }
}

inline void check_both_forms(const ReadCase& c) {
    check_text_form(c);
    check_value_form(c);
}

}  // namespace lens_test
