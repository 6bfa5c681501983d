// Reading lens profiles: one table per family of rules, each case read from text and from
// parsed values.
#include "lens_profile_test_support.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace lens_test;
using vantorix_core::ReadoutDirection;
using vantorix_core::lens_profile::CameraParams;
using vantorix_core::lens_profile::Dimensions;

// A profile object is read key by key into a default record, so an expected result is written as a
// change to that default. The cases go through each kind of field in turn, because the kind
// decides what is accepted: null fails for name, fps and num_images but leaves crop and checksum
// unset.
TEST(LensProfileRead, TopLevelFields) {
    // Each row holds the JSON, the edit that turns a default profile into the expected one, and
    // the expected message. A nullptr edit means reading must fail, and kUnchanged means the
    // result equals the defaults. A filled fourth column gives the message of the parsed-value
    // form where it differs from that of the text form.
    const ReadCase cases[] = {
        {"{}", kUnchanged, "", {}},
        {"[]", kUnchanged, "", {}},
        {" {} \n", kUnchanged, "", {}},
        // Keys match exactly; others are skipped whatever their value.
        {R"({"Name": "x", "name ": "y", "x": null, "y": [1, {"z": []}], "note": "b"})",
         [](LensProfile& p) { p.note = "b"; }, "", {}},
        {R"({"name": "a", "note": "", "camera_brand": "Acme", "identifier": "id", "path_to_file": "/p"})",
         [](LensProfile& p) {
             // The note key is in the text too, but its empty string equals the default, so it
             // needs no line here.
             p.name = "a";
             p.camera_brand = "Acme";
             p.identifier = "id";
             p.path_to_file = "/p";
         },
         "", {}},
        {R"({"name": null})", nullptr, "invalid type: unit value, expected a string", {}},
        {R"({"camera_model": 5})", nullptr, "invalid type: integer `5`, expected a string", {}},
        // Floats take every number kind; null only where the field is optional.
        {R"({"fps": 25, "input_horizontal_stretch": -3, "input_vertical_stretch": 1.5e1})",
         [](LensProfile& p) {
             // The three tokens are an integer, a negative integer and an exponent form, 1.5e1 =
             // 15. All end up as doubles, so a whole number needs no decimal point in the text.
             p.fps = 25.0;
             p.input_horizontal_stretch = -3.0;
             p.input_vertical_stretch = 15.0;
         },
         "", {}},
        {R"({"fps": "25"})", nullptr, R"(invalid type: string "25", expected f64)", {}},
        {R"({"fps": null})", nullptr, "invalid type: unit value, expected f64", {}},
        {R"({"input_horizontal_stretch": null})", nullptr, "invalid type: unit value, expected f64", {}},
        {R"({"crop": null, "gyro_lpf": null, "frame_readout_time": null, "rating": null})", kUnchanged, "", {}},
        {R"({"crop": 1.5, "frame_readout_time": 16, "focal_length": 4.5, "optimal_fov": 1.2})",
         [](LensProfile& p) {
             // The same four kinds of token rules hold for optional floats: 16 is an integer in
             // the text and is stored as 16.0. Null would have left the field unset rather than
             // failed, as the row before shows.
             p.crop = 1.5;
             p.frame_readout_time = 16.0;
             p.focal_length = 4.5;
             p.optimal_fov = 1.2;
         },
         "", {}},
        {R"({"crop": [1]})", nullptr, "invalid type: sequence, expected f64", {}},
        // Counts: non-negative integers only.
        {R"({"num_images": 12})", [](LensProfile& p) { p.num_images = 12; }, "", {}},
        {R"({"num_images": 18446744073709551615})",
         [](LensProfile& p) { p.num_images = std::numeric_limits<std::uint64_t>::max(); }, "", {}},
        {R"({"num_images": 12.0})", nullptr, "invalid type: floating point `12.0`, expected usize", {}},
        {R"({"num_images": 1e1})", nullptr, "invalid type: floating point `10.0`, expected usize", {}},
        {R"({"num_images": 18446744073709551616})", nullptr,
         "invalid type: floating point `18446744073709551616.0`, expected usize", {}},
        {R"({"num_images": -1})", nullptr, "invalid value: integer `-1`, expected usize", {}},
        {R"({"num_images": null})", nullptr, "invalid type: unit value, expected usize", {}},
        // Booleans: the literals only.
        {R"({"official": true, "global_shutter": true, "is_copy": false})",
         [](LensProfile& p) {
             // Only two edits for three keys, since is_copy is false by default. The next rows
             // show that neither 1 nor the string "true" is converted to a boolean.
             p.official = true;
             p.global_shutter = true;
         },
         "", {}},
        {R"({"official": 1})", nullptr, "invalid type: integer `1`, expected a boolean", {}},
        {R"({"asymmetrical": "true"})", nullptr, R"(invalid type: string "true", expected a boolean)", {}},
        // Optional texts: null is absent, an empty string is a value.
        {R"({"checksum": null, "digital_lens": null})", kUnchanged, "", {}},
        {R"({"distortion_model": "", "checksum": "ab"})",
         [](LensProfile& p) {
             // Assigning an empty string still gives the optional a value, so a reader that
             // treated "" like null would fail this row.
             p.distortion_model = "";
             p.checksum = "ab";
         },
         "", {}},
        {R"({"digital_lens": false})", nullptr, "invalid type: boolean `false`, expected a string", {}},
        // Lists.
        {R"({"compatible_settings": [1, "a", null, {"width": 2}]})",
         [](LensProfile& p) {
             // The elements may mix kinds and are kept as free values, including the null, which
             // inside a list is an element and not an absent field. The 1 is built as unsigned
             // because that is the kind a parser gives a non-negative integer.
             p.compatible_settings = {Json(1u), Json("a"), Json(nullptr), Json::parse(R"({"width": 2})")};
         },
         "", {}},
        {R"({"compatible_settings": null})", nullptr, "invalid type: unit value, expected a sequence", {}},
        {R"({"compatible_settings": {}})", nullptr, "invalid type: map, expected a sequence", {}},
        {R"({"digital_lens_params": [1, 2.5, -2]})",
         [](LensProfile& p) { p.digital_lens_params = std::vector<double>{1.0, 2.5, -2.0}; }, "", {}},
        {R"({"digital_lens_params": null})", kUnchanged, "", {}},
        {R"({"digital_lens_params": [1, "a"]})", nullptr, R"(invalid type: string "a", expected f64)", {}},
        {R"({"digital_lens_params": 1})", nullptr, "invalid type: integer `1`, expected a sequence", {}},
        // Free values: any kind but null, stored as given.
        {R"({"sync_settings": 0, "interpolations": "x"})",
         [](LensProfile& p) {
             // Zero is a value like any other here: the field must hold Json 0 and not count as
             // unset. Only null leaves a free value empty.
             p.sync_settings = Json(0u);
             p.interpolations = Json("x");
         },
         "", {}},
        {R"({"sync_settings": {"b": 1, "a": [2, {"c": null}]}})",
         [](LensProfile& p) { p.sync_settings = Json::parse(R"({"b": 1, "a": [2, {"c": null}]})"); }, "", {}},
        {R"({"sync_settings": null, "interpolations": null})", kUnchanged, "", {}},
        // The first bad entry decides.
        {R"({"name": 5, "fps": "x"})", nullptr, "invalid type: integer `5`, expected a string", {}},
        // Other top-level values.
        {"null", nullptr, "invalid type: unit value, expected struct LensProfile", {}},
        {"5", nullptr, "invalid type: integer `5`, expected struct LensProfile", {}},
        {R"("profile")", nullptr, R"(invalid type: string "profile", expected struct LensProfile)", {}},
        {"true", nullptr, "invalid type: boolean `true`, expected struct LensProfile", {}},
    };
    // Each row is checked through both ways of reading, so a change to one reader that is not
    // matched in the other shows up here.
    for (const auto& c : cases) check_both_forms(c);
}

// A profile may also be an array whose elements fill the fields by position. The order of the
// fields is therefore part of the format: moving or inserting one would make existing arrays land
// in the wrong places. A short array is accepted, unlike the two-element array of Dimensions.
TEST(LensProfileRead, ArrayForm) {
    // All 39 places, each with a value its field takes.
    const std::string all = R"(["", "", "", "", "", "", "", [0, 0], [0, 0], null, null, null, null, 0, 0, 0, 0,
        null, false, false, {}, "", "", "", [], null, null, null, null, null, null, null, false, "", null, false,
        null, null, {})";
    // The string all is left without its closing bracket so that one row can close it at 39
    // elements and another can append a 40th. The text reader stops after the last field and finds
    // more characters where the bracket should be, while the value reader can report the full
    // length, 40.
    const ReadCase cases[] = {
        // Ten elements fill `name` to `output_dimension`; the rest keep their defaults.
        {R"(["n", "o", "c", "b", "m", "l", "s", [4, 3], {"w": 2, "h": 1}, null])",
         [](LensProfile& p) {
             p.name = "n";
             p.note = "o";
             p.calibrated_by = "c";
             p.camera_brand = "b";
             p.camera_model = "m";
             p.lens_model = "l";
             p.camera_setting = "s";
             // The eighth element is an array and the ninth an object, so both shapes of
             // Dimensions are read inside a profile that is itself an array. In the array the
             // width comes first: [4, 3] is w = 4, h = 3.
             p.calib_dimension = {4, 3};
             p.orig_dimension = {2, 1};
         },
         "", {}},
        {R"(["", "", "", "", "", "", "", [0, 0], [0, 0], null, 8.5, "BottomToTop", null, 1, 2, 7, 30, null, true])",
         [](LensProfile& p) {
             // The elements before this one are seven texts, two dimensions and a null for
             // output_dimension, which makes 8.5 the eleventh. The nulls at places 10, 13 and 18
             // hold the position of optional fields and leave them unset; official is reached at
             // place 19.
             p.frame_readout_time = 8.5;
             p.frame_readout_direction = ReadoutDirection::BottomToTop;
             p.input_horizontal_stretch = 1.0;
             p.input_vertical_stretch = 2.0;
             p.num_images = 7;
             p.fps = 30.0;
             p.official = true;
         },
         "", {}},
        // Each element has its field's rule.
        {R"([5])", nullptr, "invalid type: integer `5`, expected a string", {}},
        {R"(["", "", "", "", "", "", "", null])", nullptr, "invalid type: unit value, expected struct Dimensions", {}},
        {all + "]", kUnchanged, "", {}},
        {all + ", null]", nullptr, "trailing characters", "invalid length 40, expected fewer elements in array"},
    };
    for (const auto& c : cases) check_both_forms(c);
}

// Both members are required and must be counts, as an object in either order or as an array of
// exactly two. Null is accepted for output_dimension alone, because that field is optional, while
// calib_dimension rejects it.
TEST(LensProfileRead, Dimensions) {
    // Unknown members are skipped here too, such as d with its nested value. With an empty object
    // the missing w is reported, so w is checked before h. A float is refused even when it is
    // whole: 6.4e2 is 640 but is still a floating point number, not a count.
    const ReadCase cases[] = {
        {R"({"calib_dimension": [1920, 1080]})", [](LensProfile& p) { p.calib_dimension = {1920, 1080}; }, "", {}},
        {R"({"calib_dimension": {"h": 1080, "d": [1, {}], "w": 1920}})",
         [](LensProfile& p) { p.calib_dimension = {1920, 1080}; }, "", {}},
        {R"({"calib_dimension": {"w": 1920}})", nullptr, "missing field `h`", {}},
        {R"({"calib_dimension": {"h": 1080}})", nullptr, "missing field `w`", {}},
        {R"({"orig_dimension": {}})", nullptr, "missing field `w`", {}},
        {R"({"calib_dimension": []})", nullptr, "invalid length 0, expected struct Dimensions with 2 elements", {}},
        {R"({"calib_dimension": [1920]})", nullptr, "invalid length 1, expected struct Dimensions with 2 elements", {}},
        {R"({"calib_dimension": [1, 2, 3]})", nullptr, "trailing characters",
         "invalid length 3, expected fewer elements in array"},
        {R"({"calib_dimension": {"w": 640.0, "h": 480}})", nullptr,
         "invalid type: floating point `640.0`, expected usize", {}},
        {R"({"calib_dimension": [6.4e2, 480]})", nullptr, "invalid type: floating point `640.0`, expected usize", {}},
        {R"({"calib_dimension": {"w": -1, "h": 480}})", nullptr, "invalid value: integer `-1`, expected usize", {}},
        {R"({"calib_dimension": null})", nullptr, "invalid type: unit value, expected struct Dimensions", {}},
        {R"({"orig_dimension": "1920x1080"})", nullptr,
         R"(invalid type: string "1920x1080", expected struct Dimensions)", {}},
        {R"({"output_dimension": null})", kUnchanged, "", {}},
        {R"({"output_dimension": [3840, 2160]})",
         [](LensProfile& p) { p.output_dimension = Dimensions{3840, 2160}; }, "", {}},
        {R"({"output_dimension": true})", nullptr, "invalid type: boolean `true`, expected struct Dimensions", {}},
    };
    for (const auto& c : cases) check_both_forms(c);
}

// A direction is accepted as its exact name or as an object with that name as its one key and null
// as the value. The match is case-sensitive, so topToBottom is unknown.
TEST(LensProfileRead, ReadoutDirection) {
    // This is the tail shared by the unknown-variant messages. It lists the names in a fixed
    // order, so adding or reordering a direction changes the message and this string with it.
    constexpr const char* kUnknown =
        "expected one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";
    // Builds the edit for a row that changes nothing but the direction. The value is captured by
    // copy because the returned function runs after this call has ended.
    const auto direction = [](ReadoutDirection d) {
        return [d](LensProfile& p) { p.frame_readout_direction = d; };
    };
    // The name is checked before its payload: Diagonal with 5 fails for the name, while
    // TopToBottom with 1 fails for the value. For an object with no key or two keys the messages
    // differ, since the value form can count the keys first, whereas the text form meets the
    // problem as it reads.
    const ReadCase cases[] = {
        {R"({"frame_readout_direction": "TopToBottom"})", direction(ReadoutDirection::TopToBottom), "", {}},
        {R"({"frame_readout_direction": {"LeftToRight": null}})", direction(ReadoutDirection::LeftToRight), "", {}},
        {R"({"frame_readout_direction": "RightToLeft"})", direction(ReadoutDirection::RightToLeft), "", {}},
        {R"({"frame_readout_direction": null})", kUnchanged, "", {}},
        {R"({"frame_readout_direction": "topToBottom"})", nullptr,
         std::string("unknown variant `topToBottom`, ") + kUnknown, {}},
        {R"({"frame_readout_direction": {"Diagonal": 5}})", nullptr, std::string("unknown variant `Diagonal`, ") + kUnknown,
         {}},
        {R"({"frame_readout_direction": {"TopToBottom": 1}})", nullptr, "invalid type: integer `1`, expected unit", {}},
        {R"({"frame_readout_direction": {}})", nullptr, "invalid type: map, expected variant identifier",
         "invalid value: map, expected map with a single key"},
        {R"({"frame_readout_direction": {"TopToBottom": null, "BottomToTop": null}})", nullptr, "expected value",
         "invalid value: map, expected map with a single key"},
        {R"({"frame_readout_direction": 3})", nullptr, "invalid type: integer `3`, expected string or map", {}},
        {R"({"frame_readout_direction": ["TopToBottom"]})", nullptr, "invalid type: sequence, expected string or map",
         {}},
    };
    for (const auto& c : cases) check_both_forms(c);
}

// All members may be left out, so an empty object and a one-element array are both complete. By
// position they are RMS_error, camera_matrix, distortion_coeffs and radial_distortion_limit. Null
// is taken for the limit but refused for the other three.
TEST(LensProfileRead, CameraParams) {
    const ReadCase cases[] = {
        {R"({"fisheye_params": {}})", kUnchanged, "", {}},
        {R"({"fisheye_params": [0.5]})", [](LensProfile& p) { p.fisheye_params.RMS_error = 0.5; }, "", {}},
        {R"({"fisheye_params": {"RMS_error": 1, "extra": {"a": [1]},
             "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
             "distortion_coeffs": [0.1, -0.2], "radial_distortion_limit": null}})",
         [](LensProfile& p) {
             p.fisheye_params.RMS_error = 1.0;
             // Each row of the matrix must have exactly three numbers: two give an invalid length
             // and four give trailing characters in text. Integers in the rows are read as
             // doubles.
             p.fisheye_params.camera_matrix = {{1000, 0, 960}, {0, 1000, 540}, {0, 0, 1}};
             p.fisheye_params.distortion_coeffs = {0.1, -0.2};
         },
         "", {}},
        {R"({"fisheye_params": [0, [[1, 2, 3], [4, 5, 6]], [], 2.5]})",
         [](LensProfile& p) {
             // Two rows are accepted and stored as they are, so code that uses the matrix can't
             // take three rows for granted from reading alone. RMS_error gets 0 and the
             // coefficients an empty list, which equal the defaults and need no edit.
             p.fisheye_params.camera_matrix = {{1, 2, 3}, {4, 5, 6}};
             p.fisheye_params.radial_distortion_limit = 2.5;
         },
         "", {}},
        {R"({"fisheye_params": [0, [], [], null, 5]})", nullptr, "trailing characters",
         "invalid length 5, expected fewer elements in array"},
        {R"({"fisheye_params": {"camera_matrix": [[1, 2]]}})", nullptr, "invalid length 2, expected an array of length 3",
         {}},
        {R"({"fisheye_params": {"camera_matrix": [[1, 2, 3, 4]]}})", nullptr, "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {R"({"fisheye_params": {"camera_matrix": [5]}})", nullptr, "invalid type: integer `5`, expected an array of length 3",
         {}},
        {R"({"fisheye_params": {"camera_matrix": [["a", 2, 3]]}})", nullptr, R"(invalid type: string "a", expected f64)",
         {}},
        {R"({"fisheye_params": {"camera_matrix": null}})", nullptr, "invalid type: unit value, expected a sequence", {}},
        {R"({"fisheye_params": {"RMS_error": null}})", nullptr, "invalid type: unit value, expected f64", {}},
        {R"({"fisheye_params": {"distortion_coeffs": null}})", nullptr, "invalid type: unit value, expected a sequence",
         {}},
        {R"({"fisheye_params": {"distortion_coeffs": [1, false]}})", nullptr,
         "invalid type: boolean `false`, expected f64", {}},
        {R"({"fisheye_params": null})", nullptr, "invalid type: unit value, expected struct CameraParams", {}},
        {R"({"fisheye_params": 0.5})", nullptr, "invalid type: floating point `0.5`, expected struct CameraParams", {}},
    };
    for (const auto& c : cases) check_both_forms(c);
}

// The keys are JSON strings that must spell an integer fitting 64 signed bits, and each value is a
// whole profile read by the same rules, in object or array form. Profiles can thus nest to further
// levels.
TEST(LensProfileRead, InterpolatedProfiles) {
    // Builds the edit for a map of profiles that differ from the default only by name. The list of
    // entries is copied into the returned function, and the names may stay plain pointers because
    // the callers pass string literals.
    const auto named = [](std::vector<std::pair<std::int64_t, const char*>> entries) {
        return [entries](LensProfile& p) {
            for (const auto& [key, name] : entries) {
                LensProfile inner;
                inner.name = name;
                p.parsed_interpolations[key] = inner;
            }
        };
    };
    // A key must follow the JSON number grammar and then fit. 3.5 and 1e3 are floating point and
    // fail by type, though 1e3 is whole. 9223372036854775808 is one above the largest signed
    // 64-bit value, so it is still an integer and fails by value. 01 breaks the grammar, and
    // blanks around the digits or an empty key are not a number at all.
    const ReadCase cases[] = {
        {R"({"parsed_interpolations": {}})", kUnchanged, "", {}},
        {R"({"parsed_interpolations": {"35": {"name": "a"}, "-5": ["b"]}})", named({{-5, "b"}, {35, "a"}}), "", {}},
        {R"({"parsed_interpolations": {"-9223372036854775808": {"name": "min"}}})",
         named({{std::numeric_limits<std::int64_t>::min(), "min"}}), "", {}},
        {R"({"parsed_interpolations": {"1": {"parsed_interpolations": {"2": {"name": "deep"}}}}})",
         [](LensProfile& p) {
             LensProfile deep;
             deep.name = "deep";
             // Indexing with 1 creates the middle profile with its defaults, which is what the
             // text gives for it, as it names nothing there but the inner map.
             p.parsed_interpolations[1].parsed_interpolations[2] = deep;
         },
         "", {}},
        {R"({"parsed_interpolations": null})", nullptr, "invalid type: unit value, expected a map", {}},
        {R"({"parsed_interpolations": []})", nullptr, "invalid type: sequence, expected a map", {}},
        {R"({"parsed_interpolations": {"3.5": {}}})", nullptr, "invalid type: floating point `3.5`, expected i64", {}},
        {R"({"parsed_interpolations": {"1e3": {}}})", nullptr, "invalid type: floating point `1000.0`, expected i64",
         {}},
        {R"({"parsed_interpolations": {"9223372036854775808": {}}})", nullptr,
         "invalid value: integer `9223372036854775808`, expected i64", {}},
        {R"({"parsed_interpolations": {"01": {}}})", nullptr, "invalid number", {}},
        {R"({"parsed_interpolations": {"x": {}}})", nullptr, "invalid value: expected key to be a number in quotes", {}},
        {R"({"parsed_interpolations": {" 1": {}}})", nullptr, "invalid value: expected key to be a number in quotes", {}},
        {R"({"parsed_interpolations": {"1 ": {}}})", nullptr, "invalid value: expected key to be a number in quotes", {}},
        {R"({"parsed_interpolations": {"": {}}})", nullptr, "invalid value: expected key to be a number in quotes", {}},
        // A nested failure fails the whole profile with its own message.
        {R"({"parsed_interpolations": {"1": {"fps": "x"}}})", nullptr, R"(invalid type: string "x", expected f64)", {}},
        {R"({"parsed_interpolations": {"1": 5}})", nullptr, "invalid type: integer `5`, expected struct LensProfile", {}},
    };
    for (const auto& c : cases) check_both_forms(c);
}

// Rules that only text can exercise: repeated keys, syntax, escapes and numbers beyond
// what a parsed value can hold.
TEST(LensProfileRead, TextOnly) {
    // Edit for the rows that set only the name. The pointer is kept, not the characters, so the
    // argument has to outlive the table; string literals do.
    const auto name = [](const char* text) { return [text](LensProfile& p) { p.name = text; }; };
    const ReadCase cases[] = {
        {"", nullptr, "EOF while parsing a value", {}},
        {" \n\t ", nullptr, "EOF while parsing a value", {}},
        {R"({"name":)", nullptr, "EOF while parsing a value", {}},
        {R"({"name": "a)", nullptr, "EOF while parsing a string", {}},
        {R"({"name": "a")", nullptr, "EOF while parsing an object", {}},
        {R"([""  )", nullptr, "EOF while parsing a list", {}},
        {R"({"x": [[1, {"a": )", nullptr, "EOF while parsing a value", {}},
        {R"({"x": [[1, {"a": 2})", nullptr, "EOF while parsing a list", {}},
        {"{} x", nullptr, "trailing characters", {}},
        {"{}{}", nullptr, "trailing characters", {}},
        {"\xEF\xBB\xBF{}", nullptr, "expected value", {}},
        {"nope", nullptr, "invalid literal", {}},
        {R"({"name": "a", "name": "b"})", nullptr, "duplicate field `name`", {}},
        {R"({"crop": null, "crop": 1.5})", nullptr, "duplicate field `crop`", {}},
        {R"({"calib_dimension": {"w": 1, "w": 2, "h": 3}})", nullptr, "duplicate field `w`", {}},
        {R"({"fisheye_params": {"RMS_error": 1, "RMS_error": 2}})", nullptr, "duplicate field `RMS_error`", {}},
        {R"({"n\u0061me": "a"})", name("a"), "", {}},
        {R"({"name": "\ud83d\ude00 \u00e9\n\"\\\/"})", name("\xF0\x9F\x98\x80 \xC3\xA9\n\"\\/"), "", {}},
        {R"({"name": "\ud800"})", nullptr, "lone surrogate in hex escape", {}},
        {R"({"name": "\udc00"})", nullptr, "lone surrogate in hex escape", {}},
        {R"({"name": "\q"})", nullptr, "invalid escape", {}},
        {R"({"name": "\u12g4"})", nullptr, "invalid escape", {}},
        {"{\"name\": \"a\x01\"}", nullptr, "control character (\\u0000-\\u001F) found while parsing a string", {}},
        {"{\"name\": \"\xC3\x28\"}", nullptr, "invalid unicode code point", {}},
        {"{\"name\": \"\xED\xA0\x80\"}", nullptr, "invalid unicode code point", {}},
        {R"({"parsed_interpolations": {"7": {"name": "a"}, "7": {"name": "b"}}})",
         [](LensProfile& p) { p.parsed_interpolations[7].name = "b"; }, "", {}},
        {R"({"parsed_interpolations": {"\u0037": {}}})", nullptr, "invalid value: expected key to be a number in quotes",
         {}},
        {R"({"fps": 1e400})", nullptr, "number out of range", {}},
        {R"({"fps": -1e-400})", [](LensProfile& p) { p.fps = -0.0; }, "", {}},
        {R"({"fps": 01})", nullptr, "invalid number", {}},
        {R"({"fps": 1.})", nullptr, "invalid number", {}},
        {R"({"fps": -})", nullptr, "invalid number", {}},
        {R"({"fps": +1})", nullptr, "expected value", {}},
        {R"({"name": "a",})", nullptr, "trailing comma", {}},
        {R"({"name" "a"})", nullptr, "expected `:`", {}},
        {R"({"name": "a" "note": "b"})", nullptr, "expected `,` or `}`", {}},
        {R"({name: 1})", nullptr, "key must be a string", {}},
        {R"({"calib_dimension": [1, 2,]})", nullptr, "trailing comma", {}},
        {R"({"calib_dimension": [1 2]})", nullptr, "expected `,` or `]`", {}},
        // Skipped and free values must be well-formed too.
        {R"({"x": [1, 2,]})", nullptr, "trailing comma", {}},
        {R"({"x": {"a": 1,}})", nullptr, "trailing comma", {}},
        {R"({"x": [1 2]})", nullptr, "expected `,` or `]`", {}},
        {R"({"x": {"a" 1}})", nullptr, "expected `:`", {}},
        {R"({"x": {1: 1}})", nullptr, "key must be a string", {}},
        {R"({"x": tru})", nullptr, "invalid literal", {}},
        {R"({"x": "\x"})", nullptr, "invalid escape", {}},
        {R"({"x": 1.5e})", nullptr, "invalid number", {}},
        {R"({"sync_settings": [1, 2,]})", nullptr, "trailing comma", {}},
        {R"({"sync_settings": {"a": }})", nullptr, "expected value", {}},
    };
    for (const auto& c : cases) check_text_form(c);
}

// An error from text ends with a line and a column, both counted from 1. The column is that of the
// last character read when the problem was noticed, or one past the end when the input ran out.
TEST(LensProfileRead, TextErrorsCarryWhereReadingStopped) {
    const std::string interpolation_key = R"({"parsed_interpolations": {"3.5": {}}})";
    // Index of the last character of the key, the 5. The find gives 28, so key_last is 30, and the
    // expected column is one more, 31, because columns start at 1 and indexes at 0.
    const std::size_t key_last = interpolation_key.find("3.5") + 2;
    const struct {
        std::string json;
        // A wrong string is reported at its closing quote (column 12), a wrong list at its opening
        // bracket (column 10). A repeated field is reported at the end of its second key, before
        // its value is read, and a missing one at the brace that closes the object, column 28,
        // since only there is it known to be absent.
        std::string display;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"({"name":)", "EOF while parsing a value at line 1 column 9"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\n  \"fps\": \"x\"\n}", "invalid type: string \"x\", expected f64 at line 2 column 12"},
        {"{\n  \"fps\": [1]\n}", "invalid type: sequence, expected f64 at line 2 column 10"},
        {"{\"name\": \"a\",\r\n\"name\": \"b\"}", "duplicate field `name` at line 2 column 6"},
        {"{\"calib_dimension\": {\"w\": 1}}", "missing field `h` at line 1 column 28"},
        {"{\"fps\": 01}", "invalid number at line 1 column 10"},
        {interpolation_key,
         "invalid type: floating point `3.5`, expected i64 at line 1 column " + std::to_string(key_last + 1)},
    };
    for (const auto& c : cases) {
        const auto loaded = LensProfile::load_from_json(c.json);
        // Stops the test here if reading succeeded, because the next line takes the error, which
        // exists only after a failure.
        ASSERT_FALSE(loaded) << c.json;
        EXPECT_EQ(loaded.error().to_string(), c.display) << c.json;
    }

    // The value form has no text, so only the key errors carry a place: within the key.
    const auto from_value = LensProfile::deserialize(Json::parse(interpolation_key));
    ASSERT_FALSE(from_value);
    // The key is parsed as a small text of its own, so the position counts from its first
    // character: 3.5 has three characters and the error is at the last, column 3. The text form
    // gives column 31 for the same key.
    EXPECT_EQ(from_value.error().to_string(), "invalid type: floating point `3.5`, expected i64 at line 1 column 3");
    const auto type_error = LensProfile::deserialize(Json::parse(R"({"fps": "x"})"));
    ASSERT_FALSE(type_error);
    // With no position to give, the printed error is the bare message, without any "at line" part.
    EXPECT_EQ(type_error.error().to_string(), R"(invalid type: string "x", expected f64)");
}

// The two loading calls replace the limit by one computed from the coefficients and the model,
// once the profile has been read. A stored limit therefore can't disagree with the coefficients
// beside it; it counts only when there are none.
TEST(LensProfileRead, RadialLimitIsRecomputedAfterReading) {
    const struct {
        const char* json;
        // An empty value means that the loaded profile must have no limit. In the insta360 case
        // this also shows that the 9 in the text is dropped although nothing takes its place.
        std::optional<double> limit;
    } cases[] = {
        // Model 0 when no model is named; any limit in the text is replaced.
        {R"({"fisheye_params": {"distortion_coeffs": [-0.3], "radial_distortion_limit": 9}})", 1.75993},
        {R"({"distortion_model": "insta360", "fisheye_params": {"distortion_coeffs": [-0.3],
            "radial_distortion_limit": 9}})",
         std::nullopt},
        // Without coefficients the given limit stays, null included.
        {R"({"fisheye_params": {"radial_distortion_limit": 2.0}})", 2.0},
        {R"({"fisheye_params": {"radial_distortion_limit": null}})", std::nullopt},
        // Only the first twelve coefficients count: the thirteenth would make it non-finite.
        {R"({"fisheye_params": {"distortion_coeffs": [-0.3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e300]}})", 1.75993},
    };
    for (const auto& c : cases) {
        // Adds the JSON of the current case to the failure messages inside the loop, which
        // otherwise would not tell which case failed.
        SCOPED_TRACE(c.json);
        const auto text = LensProfile::load_from_json(c.json);
        ASSERT_TRUE(text) << text.error();
        LensProfile value;
        ASSERT_TRUE(value.load_from_json_value(Json::parse(c.json)));
        // Both loaded profiles go through the same checks. The cast is needed because the two
        // addresses differ in constness, and a braced list in a range-based for must have elements
        // of a single type.
        for (const LensProfile* p : {&text.value(), static_cast<const LensProfile*>(&value)}) {
            // Has to come before the comparison below, which dereferences the limit. A mismatch
            // ends the test instead of reading an empty optional.
            ASSERT_EQ(p->fisheye_params.radial_distortion_limit.has_value(), c.limit.has_value());
            if (c.limit) {
                EXPECT_NEAR(*p->fisheye_params.radial_distortion_limit, *c.limit, 1e-5);
            }
        }
    }
    // The list itself stays as read, and the model name is not changed.
    const auto thirteen = LensProfile::load_from_json(R"({"fisheye_params": {"distortion_coeffs": [1,2,3,4,5,6,7,8,9,10,11,12,13]}})");
    ASSERT_TRUE(thirteen);
    // The cut to twelve coefficients applies to the computation only. All 13 must survive, or
    // saving a loaded profile again would lose data.
    EXPECT_EQ(thirteen->fisheye_params.distortion_coeffs.size(), 13u);
    // The default model is used for the computation without being written back, so an unnamed
    // model stays distinguishable from a named one.
    EXPECT_FALSE(thirteen->distortion_model.has_value());

    // Interpolated profiles keep the limit their text gave.
    const auto nested = LensProfile::load_from_json(R"({"parsed_interpolations": {"1":
        {"fisheye_params": {"distortion_coeffs": [-0.3], "radial_distortion_limit": 9}}}})");
    ASSERT_TRUE(nested);
    // The recomputation reaches the outer profile only. The same coefficient would give about
    // 1.75993 there, but the inner profile keeps its 9. An empty limit would compare unequal to
    // 9.0, so no separate check is needed.
    EXPECT_EQ(nested->parsed_interpolations.at(1).fisheye_params.radial_distortion_limit, 9.0);
}

// A failed load has three effects to hold: the error is returned, the same message is logged once,
// and the profile being loaded into stays as it was.
TEST(LensProfileRead, LoadFromValueReportsItsFailure) {
    // Created before the load so that the message logged during it is caught.
    vbase::log::ScopedCapture capture;
    LensProfile profile;
    // A marker value: if the load wrote into the record before it knew the outcome, this name
    // would be gone.
    profile.name = "kept";
    const auto result = profile.load_from_json_value(Json(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid type: boolean `true`, expected struct LensProfile");
    EXPECT_EQ(profile.name, "kept");
    const auto logged = capture.find("invalid type: boolean `true`, expected struct LensProfile");
    // One entry exactly, so the failure is not logged twice on its way up. It also guards the
    // indexing in the next lines.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, vbase::log::Level::Error);
    EXPECT_EQ(logged[0].target, "vantorix_core::lens_profile");

    // Success replaces the whole record; nothing of the old one is merged in.
    ASSERT_TRUE(profile.load_from_json_value(Json::parse(R"({"note": "new"})")));
    // The name set earlier is absent from the new JSON, so it must return to its default, an empty
    // string, and not keep the old text.
    EXPECT_EQ(profile.name, "");
    EXPECT_EQ(profile.note, "new");
}

// A caller may assemble a value in code instead of parsing it, and then 3 is a signed integer
// where a parser would give an unsigned one. The reader has to decide by the sign of the number,
// not by how the integer is stored.
TEST(LensProfileRead, ValuesBuiltInCodeReadLikeParsedOnes) {
    // Integers built in code are signed; the non-negative ones count as counts.
    Json value = {{"num_images", 3}, {"calib_dimension", {{"w", 1920}, {"h", 1080}}}, {"fps", 30}};
    const auto profile = LensProfile::deserialize(value);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->num_images, 3u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(profile->calib_dimension, (Dimensions{1920, 1080}));
    EXPECT_EQ(profile->fps, 30.0);
    value["num_images"] = -3;
    // The message is the one a parsed -3 would give: negative integers fail by value, not by type.
    EXPECT_EQ(LensProfile::deserialize(value).error().message, "invalid value: integer `-3`, expected usize");
}

// --- Hostile input ---------------------------------------------------------------------

std::string nested_arrays(std::size_t depth, const char* inner = "") {
    // A depth of 2 with "0" inside gives [[0]]. Without an inner text the deepest array is empty,
    // so the depth is exactly the number of arrays open at once.
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Skipping an unknown member must not use a stack frame per level, since its depth is set by the
// input. A million levels would overflow an ordinary stack if each one were a call.
TEST(LensProfileRead, DeepUnknownMembersAreSkippedWithoutRecursion) {
    constexpr std::size_t kDepth = 1'000'000;
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    // Closes what the loop opened, one brace for each pass. For two passes the result is
    // {"a":{"a":1}}.
    objects += "1" + std::string(kDepth, '}');
    for (const std::string& deep : {nested_arrays(kDepth, "0"), objects}) {
        // The name comes after the deep member on purpose: it is read only if skipping ended at
        // the matching bracket and left the reader at the comma.
        const auto loaded = LensProfile::load_from_json(R"({"x": )" + deep + R"(, "name": "kept"})");
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->name, "kept");
    }
    // Cut short, the same nesting fails cleanly.
    const auto truncated = LensProfile::load_from_json(R"({"x": )" + std::string(kDepth, '['));
    ASSERT_FALSE(truncated);
    // The message names the innermost open container, an array, and not the profile object around
    // it.
    EXPECT_EQ(truncated.error().message, "EOF while parsing a list");
}

// At most 127 levels may be open at once, and only levels that are read into the profile count.
// Free values, lists and nested profiles draw on that one budget, while skipped members do not.
TEST(LensProfileRead, NestingBudgetCountsOnlyWhatIsKept) {
    // The depth is that of the free value alone; the profile object adds one level. So sync(126)
    // reaches 127 and loads, and sync(127) needs a 128th level and fails.
    const auto sync = [](std::size_t depth) { return R"({"sync_settings": )" + nested_arrays(depth) + "}"; };
    // The array form, up to its `sync_settings` element.
    const std::string array_form = R"(["", "", "", "", "", "", "", [0, 0], [0, 0], null, null, null, null, 0, 0, 0, 0,
        null, false, false, {}, "", "", "", [], )";
    // With the profile's own object or array, 126 arrays make 127 open levels.
    const struct {
        std::string json;
        // In compatible_settings the list itself takes a level: 1 for the profile, 1 for the list
        // and 125 arrays make 127, and one more array is too many. The 10,000 arrays under x load
        // because that member is unknown and skipped, and the camera_matrix after it must still be
        // read.
        bool loads;
    } cases[] = {
        {sync(126), true},
        {array_form + nested_arrays(126) + "]", true},
        {R"({"compatible_settings": [)" + nested_arrays(125) + "]}", true},
        {sync(127), false},
        {array_form + nested_arrays(127) + "]", false},
        {R"({"compatible_settings": [)" + nested_arrays(126) + "]}", false},
        {R"({"fisheye_params": {"x": )" + nested_arrays(10'000) + R"(, "camera_matrix": [[1, 2, 3]]}})", true},
        {sync(1'000'000), false},
    };
    for (const auto& c : cases) {
        const auto loaded = LensProfile::load_from_json(c.json);
        if (c.loads) {
            EXPECT_TRUE(loaded) << loaded.error();
        } else {
            // Prints only the start of the text, as one of the cases is about two million
            // characters long.
            ASSERT_FALSE(loaded) << c.json.substr(0, 80);
            EXPECT_EQ(loaded.error().message, "recursion limit exceeded");
        }
    }
    const auto at_limit = LensProfile::load_from_json(sync(126));
    ASSERT_TRUE(at_limit);
    // A value at the limit must also be stored whole, not just accepted. The compact dump has no
    // blanks, so it can be compared with the generated text directly.
    EXPECT_EQ(at_limit->sync_settings->dump(), nested_arrays(126));

    // Interpolated profiles share the budget: each level opens a map and a profile.
    std::string chain;
    // Each pass opens two levels, the profile object and its map, so 64 passes open 128, one more
    // than allowed. This would load if every nested profile started a budget of its own.
    for (int i = 0; i < 64; ++i) chain += R"({"parsed_interpolations": {"1": )";
    // The empty object is the innermost profile, and the 128 braces close the two levels of each
    // of the 64 passes.
    chain += "{}" + std::string(128, '}');
    const auto deep_chain = LensProfile::load_from_json(chain);
    ASSERT_FALSE(deep_chain);
    EXPECT_EQ(deep_chain.error().message, "recursion limit exceeded");

    // Parsed values obey the same limit, so no caller's value can exhaust the stack.
    const auto value_sync = LensProfile::deserialize(Json::parse(sync(127)));
    ASSERT_FALSE(value_sync);
    EXPECT_EQ(value_sync.error().message, "recursion limit exceeded");
    // Used for the member call, which loads from a value owned by the caller. The same object
    // serves the later loads as well, which works because a successful load replaces the whole
    // record.
    LensProfile borrowed;
    EXPECT_TRUE(borrowed.load_from_json_value(Json::parse(sync(126))));
    const auto value_chain = LensProfile::deserialize(Json::parse(chain));
    ASSERT_FALSE(value_chain);
    // The chain must fail in the value form with the same message, so the shared budget has to be
    // passed down through nested profiles there too.
    EXPECT_EQ(value_chain.error().message, "recursion limit exceeded");
    // A deep free value in a parsed value fails without being copied; a deep unknown
    // member is left alone. (The deep member comes last: the parser that builds these
    // values copies members recursively when its object grows.)
    const Json deep_value = Json::parse(sync(100'000));
    EXPECT_EQ(borrowed.load_from_json_value(deep_value).error().message, "recursion limit exceeded");
    const Json unknown = Json::parse(R"({"name": "kept", "x": )" + nested_arrays(100'000) + "}");
    // The value reader doesn't descend into members it has no field for, so these 100,000 levels
    // neither use the budget nor stop the load.
    ASSERT_TRUE(borrowed.load_from_json_value(unknown));
    EXPECT_EQ(borrowed.name, "kept");
}

}  // namespace
