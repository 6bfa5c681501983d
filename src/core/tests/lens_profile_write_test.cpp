// Writing lens profiles, and reading back what was written.
#include "lens_profile_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace lens_test;
using vantorix_core::ReadoutDirection;
using vantorix_core::lens_profile::Dimensions;
using vantorix_core::lens_profile::vector3_to_json;

// JSON has no literal for either value, so a writer has to put something else in their place. The
// tests below feed them in to pin down what that is.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pins the written form twice, first as a list of keys and then as exact text. The expected order
// is not alphabetical, so the test passes only if Json keeps members in the order in which
// serialize() inserts them.
TEST(LensProfileWrite, DefaultProfileWritesEveryMemberInOrder) {
    const Json out = LensProfile{}.serialize();
    const std::vector<std::string> keys = {
        "name", "note", "calibrated_by", "camera_brand", "camera_model", "lens_model", "camera_setting",
        "calib_dimension", "orig_dimension", "output_dimension", "frame_readout_time", "frame_readout_direction",
        "gyro_lpf", "input_horizontal_stretch", "input_vertical_stretch", "num_images", "fps", "crop", "official",
        "asymmetrical", "fisheye_params", "identifier", "calibrator_version", "date", "compatible_settings",
        "sync_settings", "distortion_model", "digital_lens", "digital_lens_params", "interpolations", "focal_length",
        "crop_factor", "global_shutter", "path_to_file", "optimal_fov", "is_copy", "rating", "checksum",
        "parsed_interpolations"};
    std::vector<std::string> written;
    for (auto it = out.begin(); it != out.end(); ++it) written.push_back(it.key());
    // A missing or moved member fails here with both key lists printed, which is easier to read
    // than the long text below. EXPECT lets that second comparison run as well.
    EXPECT_EQ(written, keys);
    // Number kinds are part of the form: sizes and counts unsigned, floats with a point.
    EXPECT_EQ(out.dump(),
              R"({"name":"","note":"","calibrated_by":"","camera_brand":"","camera_model":"","lens_model":"",)"
              R"("camera_setting":"","calib_dimension":{"w":0,"h":0},"orig_dimension":{"w":0,"h":0},)"
              R"("output_dimension":null,"frame_readout_time":null,"frame_readout_direction":null,"gyro_lpf":null,)"
              R"("input_horizontal_stretch":0.0,"input_vertical_stretch":0.0,"num_images":0,"fps":0.0,"crop":null,)"
              R"("official":false,"asymmetrical":false,"fisheye_params":{"RMS_error":0.0,"camera_matrix":[],)"
              R"("distortion_coeffs":[],"radial_distortion_limit":null},"identifier":"","calibrator_version":"",)"
              R"("date":"","compatible_settings":[],"sync_settings":null,"distortion_model":null,"digital_lens":null,)"
              R"("digital_lens_params":null,"interpolations":null,"focal_length":null,"crop_factor":null,)"
              R"("global_shutter":false,"path_to_file":"","optimal_fov":null,"is_copy":false,"rating":null,)"
              R"("checksum":null,"parsed_interpolations":{}})");
}

TEST(LensProfileWrite, SmallWriters) {
    EXPECT_EQ(Dimensions::to_json_value(1920, 1080).dump(), R"({"w":1920,"h":1080})");
    // Each element that is not finite becomes null in its own place, so the array keeps its three
    // positions and the finite 1.0 stays first.
    EXPECT_EQ(vector3_to_json({1.0, kNaN, -kInf}).dump(), "[1.0,null,null]");
    const struct {
        ReadoutDirection direction;
        const char* json;
    } directions[] = {{ReadoutDirection::TopToBottom, R"("TopToBottom")"},
                      {ReadoutDirection::BottomToTop, R"("BottomToTop")"},
                      {ReadoutDirection::LeftToRight, R"("LeftToRight")"},
                      {ReadoutDirection::RightToLeft, R"("RightToLeft")"}};
    // The call is unqualified: argument-dependent lookup finds to_json_value through the enum's
    // namespace. The expected texts include the quotes, because dump() of a JSON string writes
    // them.
    for (const auto& d : directions) EXPECT_EQ(to_json_value(d.direction).dump(), d.json);
}

// A float that is not finite must never make the written profile unreadable: plain floats
// are written as their default 0.0, optional ones as null (read back absent).
TEST(LensProfileWrite, NonFiniteNumbersStillReadBack) {
    // The three functions of a row must address the same spot. For camera_matrix, `set` stores the
    // row {1, v, 3}, so `written` and `read_back` both look at row 0, column 1.
    const struct {
        const char* what;
        std::function<void(LensProfile&, double)> set;
        // Returns a reference into the JSON passed in. The lambdas below spell out `-> const
        // Json&` because a deduced return type would be a copy, and the reference handed on would
        // then point at a destroyed temporary.
        std::function<const Json&(const Json&)> written;
        // For the lists, at() and value() throw if reading back lost the entry, so a dropped
        // number fails the test instead of being read out of range.
        std::function<double(const LensProfile&)> read_back;
    } plain[] = {
        {"fps", [](LensProfile& p, double v) { p.fps = v; }, [](const Json& j) -> const Json& { return j["fps"]; },
         [](const LensProfile& p) { return p.fps; }},
        {"input_horizontal_stretch", [](LensProfile& p, double v) { p.input_horizontal_stretch = v; },
         [](const Json& j) -> const Json& { return j["input_horizontal_stretch"]; },
         [](const LensProfile& p) { return p.input_horizontal_stretch; }},
        {"input_vertical_stretch", [](LensProfile& p, double v) { p.input_vertical_stretch = v; },
         [](const Json& j) -> const Json& { return j["input_vertical_stretch"]; },
         [](const LensProfile& p) { return p.input_vertical_stretch; }},
        {"RMS_error", [](LensProfile& p, double v) { p.fisheye_params.RMS_error = v; },
         [](const Json& j) -> const Json& { return j["fisheye_params"]["RMS_error"]; },
         [](const LensProfile& p) { return p.fisheye_params.RMS_error; }},
        {"camera_matrix", [](LensProfile& p, double v) { p.fisheye_params.camera_matrix = {{1, v, 3}}; },
         [](const Json& j) -> const Json& { return j["fisheye_params"]["camera_matrix"][0][1]; },
         [](const LensProfile& p) { return p.fisheye_params.camera_matrix.at(0)[1]; }},
        {"distortion_coeffs", [](LensProfile& p, double v) { p.fisheye_params.distortion_coeffs = {0.1, v}; },
         [](const Json& j) -> const Json& { return j["fisheye_params"]["distortion_coeffs"][1]; },
         [](const LensProfile& p) { return p.fisheye_params.distortion_coeffs.at(1); }},
        {"digital_lens_params", [](LensProfile& p, double v) { p.digital_lens_params = std::vector<double>{v}; },
         [](const Json& j) -> const Json& { return j["digital_lens_params"][0]; },
         [](const LensProfile& p) { return p.digital_lens_params.value().at(0); }},
    };
    for (const double bad : {kNaN, kInf, -kInf}) {
        for (const auto& field : plain) {
            SCOPED_TRACE(std::string(field.what) + " = " + std::to_string(bad));
            // A fresh profile for each pair of value and field, so a failure belongs to the one
            // field named in the trace.
            LensProfile profile;
            // The default name is empty, so finding this one after loading shows that the rest of
            // the profile survived beside the bad number.
            profile.name = "kept";
            field.set(profile, bad);
            const Json out = profile.serialize();
            // The kind is checked apart from the value, since get<double>() would also turn an
            // integer 0 into 0.0.
            EXPECT_TRUE(field.written(out).is_number_float());
            EXPECT_EQ(field.written(out).get<double>(), 0.0);
            const auto text = LensProfile::load_from_json(out.dump());
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(text->name, "kept");
            EXPECT_EQ(field.read_back(*text), 0.0);
            LensProfile value;
            ASSERT_TRUE(value.load_from_json_value(out));
            EXPECT_EQ(field.read_back(value), 0.0);
        }

        // The optional floats are spoilt together in one profile. Two are looked up in the JSON;
        // frame_readout_time and rating are covered by the comparison with a default profile at
        // the end.
        LensProfile optional;
        optional.crop = bad;
        optional.frame_readout_time = bad;
        optional.rating = bad;
        optional.fisheye_params.radial_distortion_limit = bad;
        const Json out = optional.serialize();
        EXPECT_TRUE(out["crop"].is_null());
        EXPECT_TRUE(out["fisheye_params"]["radial_distortion_limit"].is_null());
        const auto back = LensProfile::load_from_json(out.dump());
        ASSERT_TRUE(back) << back.error();
        // Nothing but the four optionals was set, so equality means that all of them came back
        // absent. One read back as 0.0 would already differ.
        EXPECT_EQ(*back, LensProfile{});
    }
}

// Gives each member that serialize() writes a value other than its default, so one that the writer
// or a reader drops makes the profiles unequal. A member added to the profile needs a value here
// too, or its loss goes unnoticed.
LensProfile rich_profile() {
    LensProfile p;
    p.name = "Acme Z5 \"wide\" \u00e9";
    p.note = "note";
    p.calibrated_by = "someone";
    p.camera_brand = "Acme";
    p.camera_model = "Z5";
    p.lens_model = "Wide";
    p.camera_setting = "4K 60";
    p.calib_dimension = {3840, 2160};
    p.orig_dimension = {3840, 2160};
    p.output_dimension = Dimensions{1920, 1080};
    // Needs all its digits to read back equal: written with six significant digits it would return
    // as 8.12346.
    p.frame_readout_time = 8.123456789012345;
    p.frame_readout_direction = ReadoutDirection::RightToLeft;
    p.gyro_lpf = 50.0;
    p.input_horizontal_stretch = 1.33;
    p.input_vertical_stretch = 1.0;
    // The largest unsigned 64-bit value. Passing through a double would round it up to
    // 18446744073709551616, and a signed 64-bit integer cannot hold it.
    p.num_images = 18446744073709551615u;
    p.fps = 59.94;
    p.crop = 0.9;
    p.official = true;
    p.asymmetrical = true;
    p.fisheye_params.RMS_error = 0.25;
    p.fisheye_params.camera_matrix = {{1800.5, 0.0, 1920.25}, {0.0, 1799.75, 1080.5}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {-0.3, 0.01, 3e-4, -1e-20};
    p.identifier = "acme-z5-wide";
    p.calibrator_version = "1.0";
    p.date = "2024-01-02";
    p.compatible_settings = {Json::parse(R"({"width": 1920, "height": 1080, "fps": 29.97})"), Json(-5), Json("x")};
    // The keys are deliberately out of alphabetical order, and the array mixes a float, the
    // largest unsigned integer and an empty object. Sorting the members or changing a number's
    // kind would alter the dumped text.
    p.sync_settings = Json::parse(R"({"search_size": 3, "b": -1, "a": [1.5, 18446744073709551615, {}], "c": false})");
    p.distortion_model = "poly5";
    p.digital_lens = "digital_stretch";
    p.digital_lens_params = std::vector<double>{1.0, -0.5};
    p.interpolations = Json::parse(R"({"24": {"focal_length": 24}})");
    p.focal_length = 24.0;
    p.crop_factor = 1.5;
    p.global_shutter = true;
    p.path_to_file = "C:\\profiles\\acme.json";
    p.optimal_fov = 1.1;
    p.is_copy = true;
    p.rating = 4.5;
    p.checksum = "abc";
    // Has to follow the coefficients it is computed from. Loading from text recomputes the limit
    // of the outermost profile, so the expected profile must hold the computed one as well.
    p.recompute_radial_distortion_limit();

    // Copied while parsed_interpolations is still empty, so the nested profile does not carry
    // entries of the outer one.
    LensProfile inner = p;
    inner.name = "inner";
    inner.fisheye_params.radial_distortion_limit = 7.5;  // kept as given: nested limits are not recomputed
    LensProfile innermost;
    innermost.name = "innermost";
    // Puts a third level under the outer profile, so writing and reading have to recurse more than
    // once. The integer keys become JSON member names, and the minus sign has to survive the way
    // there and back.
    inner.parsed_interpolations[-3] = innermost;
    p.parsed_interpolations[24000000] = inner;
    p.parsed_interpolations[-1] = LensProfile{};
    return p;
}

TEST(LensProfileWrite, WhatIsWrittenReadsBackEqual) {
    const LensProfile profile = rich_profile();
    // Without a limit, the comparisons below would hold even if the writer lost it.
    ASSERT_TRUE(profile.fisheye_params.radial_distortion_limit.has_value());
    const Json written = profile.serialize();
    // Compact text and text indented by two spaces must load alike.
    for (const std::string& text : {written.dump(), written.dump(2)}) {
        const auto loaded = LensProfile::load_from_json(text);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, profile);
        // Number kinds and member order survive too.
        EXPECT_EQ(loaded->serialize().dump(), written.dump());
    }
    // Unlike loading from text, deserialize() leaves recomputing the limit to its caller, so the
    // outer limit compared here is the one carried in the written value.
    const auto value = LensProfile::deserialize(written);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, profile);
    EXPECT_EQ(value->serialize().dump(), written.dump());
}

// Free values are kept as an independent JSON library reads the same text.
TEST(LensProfileWrite, FreeValuesMatchAnIndependentParser) {
    // Raw literals leave the backslash escapes for the JSON parser to decode, while the row of hex
    // escapes puts UTF-8 bytes straight into the text. The 64-bit row holds each end of the
    // integer range and the number one past it, which no 64-bit integer can hold.
    const char* wellformed[] = {
        R"({"b": 1, "a": 2})",
        R"({"a": 1, "b": 2, "a": 3})",
        R"([0, -0, 1, -1, 1.0, -1.5e3, 1E5, 2.5e-3, 0.1, 123456789012345678901234567890])",
        R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
        R"([4.9e-324, 1.7976931348623157e308, 2.2250738585072014e-308])",
        R"(["", "\"\\\/\b\f\n\r\t", "\u0000\u001f\u00e9\u20ac\ud834\udd1e", "caf\u00e9 \u00E9"])",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\"]",
        R"([[], {}, [[]], {"": {"": []}}, [null, true, false]])",
        " \t\r\n[ 1 , { \"x\" : [ ] } ] \n",
    };
    for (const char* text : wellformed) {
        SCOPED_TRACE(text);
        const Json reference = Json::parse(text);
        const auto loaded = LensProfile::load_from_json(std::string(R"({"sync_settings": )") + text + "}");
        ASSERT_TRUE(loaded) << loaded.error();
        // Comparing dumps also covers the number kind and the member order: 1 and 1.0 are equal as
        // numbers but are written differently.
        EXPECT_EQ(loaded->sync_settings->dump(), reference.dump());
        // The same text as an unknown member is skipped.
        EXPECT_TRUE(LensProfile::load_from_json(std::string(R"({"unknown": )") + text + "}"));
    }

    // Covers commas, number syntax, escapes, literals and brackets. 1e400 is well formed but
    // exceeds the largest double, about 1.8e308. Among the byte rows, C0 AF is an overlong
    // encoding and F4 90 80 80 lies above U+10FFFF, so neither is valid UTF-8.
    const char* malformed[] = {
        "[1,]", R"({"a": 1,})", "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[1e400]", R"(["\x"])", R"(["\u00"])",
        R"(["\ud800"])", R"(["\udc00\ud800"])", "[\"\x01\"]", "[\"\xFF\"]", "[\"\xC0\xAF\"]", "[\"\xF4\x90\x80\x80\"]",
        "[tru]", "[nul]", "[Infinity]", "[NaN]", R"({"a"})", R"({"a" 1})", "{1: 2}", "['a']", "[1 2]", "[1]]", "{]",
        "[", R"(["a)", R"({"a":)",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        // Confirms with the reference parser that the row really is malformed, before the profile
        // reader is held to it.
        EXPECT_FALSE(Json::accept(text));
        EXPECT_FALSE(LensProfile::load_from_json(std::string(R"({"sync_settings": )") + text + "}"));
        // A skipped value is checked as strictly as a kept one. Skipping by matching brackets
        // alone would let [01] through.
        EXPECT_FALSE(LensProfile::load_from_json(std::string(R"({"unknown": )") + text + "}"));
    }
}

}  // namespace
