// Interpolated, size-adapted and rotated profiles, and the JSON merge they use.
#include "lens_profile_test_support.hpp"

#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lens_test;
using vantorix_core::LensProfileDatabase;
using vantorix_core::lens_profile::Dimensions;
using vantorix_core::lens_profile::merge_json;

// A calibrated profile: fx 1000, fy 1010, centre in the middle, four coefficients.
LensProfile calibrated(std::uint64_t w, std::uint64_t h) {
    // The two focal lengths differ, and cx differs from cy when w and h do, so a mix-up of the
    // axes shows in the comparisons below.
    LensProfile p;
    p.name = "base";
    p.calib_dimension = {w, h};
    p.orig_dimension = {w, h};
    const double cx = static_cast<double>(w) / 2.0;
    const double cy = static_cast<double>(h) / 2.0;
    p.fisheye_params.camera_matrix = {{1000.0, 0.0, cx}, {0.0, 1010.0, cy}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.2, 0.3, 0.4};
    return p;
}

// The width is multiplied by the lens's factor and cut to a whole number: 4000 × 1.3333 gives 5333
// for superview at 4:3, and 4000 × 1.5556 gives 6222 for hyperview at 8:7. At another aspect, or
// with a height of zero, the size stays and only the lens model name changes. digital_stretch
// changes neither.
TEST(ResolveInterpolations, WidensGoProDigitalLensCalibrationsOnce) {
    const struct {
        std::uint64_t w, h;
        const char* lens;
        std::uint64_t widened;
        const char* lens_model;
    } cases[] = {
        {4000, 3000, "gopro_superview", 5333, "Superview"},
        {4000, 3000, "gopro6_superview", 5333, "Superview"},
        {3840, 2160, "gopro6_superview", 3840, "Superview"},  // not 4:3: only the name changes
        {4000, 3500, "gopro_hyperview", 6222, "Hyperview"},
        {4000, 3000, "gopro_hyperview", 4000, "Hyperview"},
        {4000, 3000, "digital_stretch", 4000, "Wide"},
        {4000, 0, "gopro_superview", 4000, "Superview"},
    };
    const LensProfileDatabase database;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lens);
        LensProfile p = calibrated(c.w, c.h);
        p.lens_model = "Wide";
        p.digital_lens = c.lens;
        p.resolve_interpolations(database);
        EXPECT_EQ(p.calib_dimension, (Dimensions{c.widened, c.h}));
        EXPECT_EQ(p.lens_model, c.lens_model);
        // Only the calibration size is widened. The original size keeps the width that was read,
        // so the two differ after a widening.
        EXPECT_EQ(p.orig_dimension, (Dimensions{c.w, c.h}));
        // Without interpolations the map stays empty and a second run changes nothing.
        const LensProfile once = p;
        // The map is still empty here, so a filled map can't be what stops a second widening.
        // 5333x3000 is no longer 4:3, and its width must stay 5333 rather than grow to about 7110.
        p.resolve_interpolations(database);
        EXPECT_EQ(p, once);
    }

    // A profile whose map is already filled is left entirely alone.
    LensProfile filled = calibrated(4000, 3000);
    filled.digital_lens = "gopro_superview";
    filled.interpolations = Json::parse(R"({"5": {"focal_length": 5}})");
    // One entry is enough to count as filled, even though it does not match the JSON member "5".
    // The 4000x3000 superview size is not widened either.
    filled.parsed_interpolations[1] = LensProfile{};
    const LensProfile before = filled;
    filled.resolve_interpolations(database);
    EXPECT_EQ(filled, before);
}

// A member's name is its focal length as a decimal number, and its map key is that number times
// 1,000,000. Names that are not plain numbers ("wide", " 50", "nan") and members that are not
// objects ("35") give no profile, without stopping the others.
TEST(ResolveInterpolations, BuildsOneProfilePerUsableMember) {
    LensProfile p = calibrated(3840, 2160);
    p.focal_length = 10.0;
    p.interpolations = Json::parse(R"({
        "24": {"focal_length": 1},
        "wide": {"focal_length": 2},
        "35": 5,
        " 50": {"focal_length": 3},
        "nan": {"focal_length": 4},
        "24.0": {"focal_length": 24, "distortion_coeffs": [9, "x", 8, 7, 6, 5],
                 "camera_matrix": [[1100, null, 1900], "row", [0, 0, 2, 99], [5, 5, 5]]},
        "-1.5": {},
        "0.0000005": {"camera_matrix": 7, "distortion_coeffs": {"0": 1}, "focal_length": "x"}
    })");
    p.resolve_interpolations(LensProfileDatabase{});

    std::vector<std::int64_t> keys;
    for (const auto& [key, profile] : p.parsed_interpolations) keys.push_back(key);
    // "24" and "24.0" meet at key 24000000 and leave one entry. "0.0000005" comes to 0.5 and gives
    // key 1, so the product is rounded, not cut off. The order of the list is checked too: the
    // keys come out ascending, negative ones first.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{-1500000, 1, 24000000}));
    // Parsing leaves the JSON on the profile itself; only the derived profiles lose it.
    EXPECT_TRUE(p.interpolations.has_value());

    // The later of "24" and "24.0" wins; values are laid over the base and lists never grow.
    LensProfile expected = p;
    // p was copied after it was resolved, so the copy holds both the map and the JSON. A derived
    // profile has neither, which keeps profiles from nesting without end.
    expected.parsed_interpolations.clear();
    expected.interpolations.reset();
    expected.focal_length = 24.0;
    // Values are laid over by position. The "x" at index 1 leaves 0.2 in place, and 6 and 5 fall
    // past the four coefficients of the base and are dropped.
    expected.fisheye_params.distortion_coeffs = {9.0, 0.2, 8.0, 7.0};
    // The null keeps the 0.0 beneath it and the "row" text keeps the whole second row. The fourth
    // column value 99 and the fourth row are dropped, so the matrix stays 3x3.
    expected.fisheye_params.camera_matrix = {{1100.0, 0.0, 1900.0}, {0.0, 1010.0, 1080.0}, {0.0, 0.0, 2.0}};
    EXPECT_EQ(p.parsed_interpolations.at(24000000), expected);

    // Members of the wrong type change nothing.
    LensProfile untouched = p;
    untouched.parsed_interpolations.clear();
    untouched.interpolations.reset();
    // Key 1 comes from "0.0000005", whose matrix is a number, whose coefficients are an object and
    // whose focal length is text. The base's values remain, including the focal length 10.0.
    EXPECT_EQ(p.parsed_interpolations.at(1), untouched);
    EXPECT_EQ(p.parsed_interpolations.at(-1500000), untouched);

    // A later call returns at once.
    const LensProfile resolved = p;
    // With the map already filled, this new JSON is never read; otherwise it would add key
    // 7000000.
    p.interpolations = Json::parse(R"({"7": {}})");
    p.resolve_interpolations(LensProfileDatabase{});
    EXPECT_EQ(p.parsed_interpolations, resolved.parsed_interpolations);
}

// An identifier found in the database replaces the resolving profile as the base, and the member's
// own values are then laid over the stored one. An unknown identifier, or one that is not text,
// falls back to the resolving profile.
TEST(ResolveInterpolations, StartsFromTheDatabaseProfileAnIdentifierNames) {
    LensProfile stored = calibrated(1920, 1080);
    stored.name = "stored";
    stored.interpolations = Json::parse(R"({"1": {}})");
    // This entry must turn up again in the derived profile. The stored profile's map is copied as
    // it stands, while its unread JSON is dropped.
    stored.parsed_interpolations[99] = LensProfile{};
    LensProfileDatabase database;
    ASSERT_TRUE(database.insert("other-lens", stored));

    LensProfile p = calibrated(3840, 2160);
    p.interpolations = Json::parse(R"({"2": {"identifier": "other-lens", "camera_matrix": [[500]]},
                                       "3": {"identifier": "missing"}, "4": {"identifier": 5}})");
    p.resolve_interpolations(database);

    LensProfile from_stored = stored;
    from_stored.interpolations.reset();  // cleared; its own map stays
    // [[500]] is shorter than the matrix, so it changes fx alone. The size stays the stored
    // 1920x1080, not the 3840x2160 of the resolving profile.
    from_stored.fisheye_params.camera_matrix[0][0] = 500.0;
    EXPECT_EQ(p.parsed_interpolations.at(2000000), from_stored);
    EXPECT_EQ(p.parsed_interpolations.at(3000000).name, "base");
    EXPECT_EQ(p.parsed_interpolations.at(4000000).name, "base");

    // Without an object there is nothing to parse.
    LensProfile listed = calibrated(3840, 2160);
    // The list has no member names to take focal lengths from, so the map stays empty and nothing
    // fails.
    listed.interpolations = Json::parse("[1, 2]");
    listed.resolve_interpolations(database);
    EXPECT_TRUE(listed.parsed_interpolations.empty());
}

// The result starts with the profile itself, followed by one copy per usable setting. A new size
// scales the camera matrix only when the aspect is kept, with a small tolerance: 2028x1520 still
// counts as the aspect of 2704x2028.
TEST(ExpandCompatibleSettings, ScalesCopiesToEachSize) {
    const struct {
        std::uint64_t w, h;
        const char* setting;
        // Sizes are whole and even: a width of 1921 becomes 1920, and 2704 / 1.5556 = 1738.3
        // becomes 1738.
        Dimensions calib;
        bool matrix_scaled;
        // Ratios of the setting's size to the profile's, j across and k down. They are taken
        // before the size is made even, so a width of 1921 scales by 1921/3840 and not by 0.5.
        double j, k;
    } cases[] = {
        {3840, 2160, R"({"width": 1920, "height": 1080})", {1920, 1080}, true, 0.5, 0.5},
        {3840, 2160, R"({"width": 1921, "height": 1080})", {1920, 1080}, true, 1921.0 / 3840.0, 0.5},
        // The aspects differ: the sizes change, the matrix does not.
        {3840, 2160, R"({"width": 1920, "height": 1440})", {1920, 1440}, false, 0.5, 1440.0 / 2160.0},
        // The setting's digital lens corrects the horizontal ratio.
        {2704, 2028, R"({"width": 2704, "height": 1520, "digital_lens": "gopro_superview"})", {2028, 1520}, true,
         1.0 / 1.33333333333, 1520.0 / 2028.0},
        {2704, 2028, R"({"width": 2704, "height": 2028, "digital_lens": "gopro_hyperview"})", {1738, 2028}, false,
         1.0 / 1.55555555555, 1.0},
        // Not whole numbers, or zero: no size change.
        {3840, 2160, R"({"width": 1920.0, "height": 1080})", {3840, 2160}, false, 1, 1},
        {3840, 2160, R"({"width": 0, "height": 1080})", {3840, 2160}, false, 1, 1},
        {3840, 2160, R"({"width": -1920, "height": 1080})", {3840, 2160}, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        LensProfile p = calibrated(c.w, c.h);
        p.compatible_settings = {Json::parse(c.setting)};
        const auto copies = p.expand_compatible_settings();
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0], p);

        LensProfile expected = p;
        // A copy carries no settings of its own, and is_copy tells it apart from the profile it
        // came from.
        expected.compatible_settings.clear();
        expected.is_copy = true;
        expected.calib_dimension = c.calib;
        expected.orig_dimension = c.calib;
        if (c.matrix_scaled) {
            // fx and cx scale with the width, fy and cy with the height. The last row and the zero
            // entries stay as they are.
            auto& m = expected.fisheye_params.camera_matrix;
            m[0][0] *= c.j;
            m[0][2] *= c.j;
            m[1][1] *= c.k;
            m[1][2] *= c.k;
        }
        const Json setting = Json::parse(c.setting);
        // The lens that corrected the ratio is also stored on the copy, replacing the profile's
        // own.
        if (setting.contains("digital_lens")) expected.digital_lens = setting["digital_lens"].get<std::string>();
        EXPECT_EQ(copies[1], expected);
    }
}

// Nearly every field has a value beforehand, so a field that is cleared can be told from one that
// is left alone. Each case states only its differences from the base; the whole profile is
// compared, so an unintended change elsewhere fails as well.
TEST(ExpandCompatibleSettings, AppliesEachOverride) {
    LensProfile base = calibrated(3840, 2160);
    base.frame_readout_time = 10.0;
    base.fps = 50.0;
    base.crop = 1.1;
    base.digital_lens = "gopro_superview";
    base.focal_length = 3.0;
    base.crop_factor = 2.0;
    base.input_horizontal_stretch = 1.3;
    base.input_vertical_stretch = 1.0;
    base.lens_model = "Wide";
    base.identifier = "base-id";
    base.output_dimension = Dimensions{1920, 1080};
    // The interpolations resolved so far go along into each copy; no case removes this entry.
    base.parsed_interpolations[5] = LensProfile{};

    const struct {
        const char* setting;
        std::function<void(LensProfile&)> expect;
    } cases[] = {
        {R"({"frame_readout_time": 5, "fps": 25, "crop": 1.2, "focal_length": 4, "crop_factor": 1.5})",
         [](LensProfile& p) {
             p.frame_readout_time = 5.0;
             p.fps = 25.0;
             p.crop = 1.2;
             p.focal_length = 4.0;
             p.crop_factor = 1.5;
         }},
        // Of the wrong type: optional fields become absent, plain ones stay.
        {R"({"frame_readout_time": "x", "fps": null, "crop": false, "focal_length": [], "crop_factor": {},
             "digital_lens": 5, "input_horizontal_stretch": "2", "lens_model": 5})",
         [](LensProfile& p) {
             // Plain fields ignore a value of the wrong type: fps stays 50, the horizontal stretch
             // 1.3 and the lens model "Wide". An optional field that is present but unusable is
             // cleared, which differs from leaving it out of the setting.
             p.frame_readout_time.reset();
             p.crop.reset();
             p.focal_length.reset();
             p.crop_factor.reset();
             p.digital_lens.reset();
         }},
        {R"({"digital_lens": "digital_stretch", "lens_model": "Narrow", "input_vertical_stretch": 0.75,
             "input_horizontal_stretch": 1})",
         [](LensProfile& p) {
             p.digital_lens = "digital_stretch";
             p.lens_model = "Narrow";
             p.input_vertical_stretch = 0.75;
             p.input_horizontal_stretch = 1.0;
         }},
        {R"({"interpolations": [1]})", [](LensProfile& p) { p.interpolations = Json::parse("[1]"); }},
        {R"({"distortion_coeffs": [9, null, 8, 7, 6]})",
         [](LensProfile& p) { p.fisheye_params.distortion_coeffs = {9.0, 0.2, 8.0, 7.0}; }},
        {R"({"identifier": "copy-id"})", [](LensProfile& p) { p.identifier = "copy-id"; }},
        {R"({"identifier": 5})", [](LensProfile& p) { p.identifier = ""; }},
        // The output size scales with the calibration unless the setting gives its own.
        {R"({"width": 1920, "height": 1080})",
         [](LensProfile& p) {
             // The base's own gopro_superview does not enter the ratio; only a lens named in the
             // setting does. With a correction the width would be 1440 instead of 1920.
             p.calib_dimension = p.orig_dimension = {1920, 1080};
             // Both sides are halved along with the calibration: 1920x1080 becomes 960x540.
             p.output_dimension = Dimensions{960, 540};
             p.fisheye_params.camera_matrix = {{500.0, 0.0, 960.0}, {0.0, 505.0, 540.0}, {0.0, 0.0, 1.0}};
         }},
        {R"({"width": 1920, "height": 1080, "output_dimension": {"w": 1280, "h": 720}})",
         [](LensProfile& p) {
             p.calib_dimension = p.orig_dimension = {1920, 1080};
             // An output size given by the setting is taken as it is, without the 0.5 scale. It
             // must be an object with whole numbers; the two cases after this one change nothing.
             p.output_dimension = Dimensions{1280, 720};
             p.fisheye_params.camera_matrix = {{500.0, 0.0, 960.0}, {0.0, 505.0, 540.0}, {0.0, 0.0, 1.0}};
         }},
        {R"({"output_dimension": {"w": 1280.0, "h": 720}})", [](LensProfile&) {}},
        {R"({"output_dimension": [1280, 720]})", [](LensProfile&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        LensProfile p = base;
        p.compatible_settings = {Json::parse(c.setting)};
        const auto copies = p.expand_compatible_settings();
        ASSERT_EQ(copies.size(), 2u);
        // The base has no compatible settings, so there are none to clear here.
        LensProfile expected = base;
        expected.is_copy = true;
        c.expect(expected);
        EXPECT_EQ(copies[1], expected);
    }

    // Elements that are not objects give no copy; every copy starts from the profile.
    LensProfile mixed = base;
    mixed.compatible_settings = {Json(5), Json::parse(R"({"fps": 24})"), Json("x"), Json::parse(R"({"crop": 2})")};
    const auto copies = mixed.expand_compatible_settings();
    // The profile itself plus two copies: the 5 and the "x" are passed over without leaving a gap.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[1].fps, 24.0);
    EXPECT_EQ(copies[1].crop, 1.1);
    // The fps of 24 from the earlier setting does not carry over, so the order of the settings
    // cannot change what a copy contains.
    EXPECT_EQ(copies[2].fps, 50.0);
    EXPECT_EQ(copies[2].crop, 2.0);
}

// Sync settings are merged into the profile's, not replaced: objects join and lists are appended.
// custom_sync_pattern is the exception, since appending would mix two patterns. When both sides
// have one, the profile's is removed first.
TEST(ExpandCompatibleSettings, MergesSyncSettings) {
    const struct {
        const char* profile;  // nullptr: the profile has none
        const char* setting;
        // Removing the old pattern moves the last member into its place, which is why {pattern, x,
        // y} comes out as y, x, pattern.
        const char* merged;
    } cases[] = {
        {nullptr, R"({"a": 1})", R"({"a":1})"},
        {nullptr, "7", "7"},
        // A custom pattern on both sides is replaced whole and ends up last.
        {R"({"custom_sync_pattern": [3], "x": 1})", R"({"custom_sync_pattern": [1, 2]})",
         R"({"x":1,"custom_sync_pattern":[1,2]})"},
        {R"({"custom_sync_pattern": [3], "x": 1, "y": 2})", R"({"custom_sync_pattern": [1]})",
         R"({"y":2,"x":1,"custom_sync_pattern":[1]})"},
        {R"({"custom_sync_pattern": [3]})", R"({"x": [1]})", R"({"custom_sync_pattern":[3],"x":[1]})"},
        {R"({"a": [1], "b": {"c": 1}})", R"({"a": [2], "b": {"d": 2}})", R"({"a":[1,2],"b":{"c":1,"d":2}})"},
        {R"({"a": 1})", "[1]", "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        LensProfile p = calibrated(1920, 1080);
        if (c.profile) p.sync_settings = Json::parse(c.profile);
        // The doubled braces build an object with one member, so the setting holds nothing but
        // sync_settings.
        p.compatible_settings = {Json{{"sync_settings", Json::parse(c.setting)}}};
        const auto copies = p.expand_compatible_settings();
        ASSERT_EQ(copies.size(), 2u);
        ASSERT_TRUE(copies[1].sync_settings.has_value());
        // Comparing the text checks the order of the members as well as their values.
        EXPECT_EQ(copies[1].sync_settings->dump(), c.merged);
        // The merge works on the copy; the profile's own sync settings must not pick up the
        // setting's values.
        EXPECT_EQ(copies[0].sync_settings, p.sync_settings);
    }
}

// Each derived profile is a whole copy: n settings or interpolations of a large profile must
// not take n times its memory (a 250 KiB note and 1000 entries would be 250 MB). A realistic
// profile with many entries still gets all of them.
TEST(DerivedProfiles, CopiesOfALargeProfileAreBounded) {
    const struct {
        const char* what;
        std::size_t note_bytes;
        std::size_t entries;
        bool all_kept;
    } cases[] = {
        {"large profile", 250 * 1024, 1000, false},
        {"realistic profile", 0, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LensProfile p = calibrated(1920, 1080);
        p.note = std::string(c.note_bytes, 'n');
        Json interpolations = Json::object();
        for (std::size_t i = 0; i < c.entries; ++i) {
            // The index serves as the frame rate and as the focal length, so each derived profile
            // tells which entry it came from.
            p.compatible_settings.push_back(Json{{"fps", static_cast<double>(i)}});
            // Names start at "1" while the values start at 0, so key 1000000 goes with focal
            // length 0.
            interpolations[std::to_string(i + 1)] = Json{{"focal_length", static_cast<double>(i)}};
        }

        // Opened before both calls, because the messages of each are looked up in it afterwards.
        vbase::log::ScopedCapture log;
        const auto copies = p.expand_compatible_settings();
        // Even the large profile gets at least one copy; the bound shortens the list but does not
        // empty it.
        ASSERT_GE(copies.size(), 2u);
        EXPECT_EQ(copies[0], p);
        // The settings kept are the first ones, in order.
        for (std::size_t i = 1; i < copies.size(); ++i) ASSERT_EQ(copies[i].fps, static_cast<double>(i - 1));

        LensProfile resolving = p;
        // Without the settings, the note makes up the bulk of what each derived profile copies.
        resolving.compatible_settings.clear();
        resolving.interpolations = interpolations;
        resolving.resolve_interpolations(LensProfileDatabase{});
        ASSERT_FALSE(resolving.parsed_interpolations.empty());
        std::size_t kept = 0;
        for (const auto& [key, derived] : resolving.parsed_interpolations) {
            // kept is both the count and the next expected index, so a gap in the keys fails here,
            // not just a wrong total.
            ASSERT_EQ(key, static_cast<std::int64_t>(kept + 1) * 1'000'000);
            ASSERT_EQ(derived.focal_length, static_cast<double>(kept));
            ++kept;
        }

        if (c.all_kept) {
            EXPECT_EQ(copies.size(), c.entries + 1);
            EXPECT_EQ(kept, c.entries);
            EXPECT_TRUE(log.find("too large to copy").empty());
        } else {
            // 64 MiB of copies at most, 256 of these.
            EXPECT_LE(copies.size() - 1, 256u);
            // 262 notes of 250 KiB would fit into 64 MiB, so a bound that counted the note alone
            // would exceed this limit.
            EXPECT_LE(kept, 256u);
            // One message covers the whole cut-off rest, not one for each skipped entry.
            EXPECT_EQ(log.find("Lens profile compatible settings skipped from setting").size(), 1u);
            EXPECT_EQ(log.find("Lens profile interpolations skipped from member").size(), 1u);
        }
    }
}

// Two objects merge member by member, to any depth, with new members added at the end. A list
// takes in another list's elements, or a single object as one element. In the other pairs the
// source replaces the target, so [1] merged with 2 is 2.
TEST(MergeJson, Table) {
    const struct {
        const char* target;
        const char* source;
        const char* merged;
    } cases[] = {
        {R"({"a": [1]})", R"({"a": [2]})", R"({"a":[1,2]})"},
        {R"({"a": [1]})", R"({"a": {"b": 2}})", R"({"a":[1,{"b":2}]})"},
        {R"({"a": 1})", R"({"a": "x"})", R"({"a":"x"})"},
        {R"({"a": {"b": 1}})", R"({"a": {"c": 2}})", R"({"a":{"b":1,"c":2}})"},
        {R"({"z": 1})", R"({"b": {"x": [1]}, "a": 2})", R"({"z":1,"b":{"x":[1]},"a":2})"},
        {"[1]", "2", "2"},
        {R"({"a": 1})", "[1]", "[1]"},
        {"null", R"({"a": 1})", R"({"a":1})"},
        {"[]", "[1, [2]]", "[1,[2]]"},
    };
    for (const auto& c : cases) {
        Json target = Json::parse(c.target);
        merge_json(target, Json::parse(c.source));
        EXPECT_EQ(target.dump(), c.merged) << c.target << " + " << c.source;
    }
    Json self = Json::parse("[1, 2]");
    // Target and source are the same object, so the append must take only the elements present at
    // the start. Reading the list while it grows would not end at four elements.
    merge_json(self, self);
    EXPECT_EQ(self.dump(), "[1,2,1,2]");
}

// Turning a profile by 90 degrees swaps each pair of horizontal and vertical values, here and in
// the nested profiles and settings. Distortion coefficients and digital lens parameters stay as
// they are.
TEST(SwappedOrientation, ExchangesTheAxes) {
    LensProfile p = calibrated(4000, 3000);
    // Differs from the calibration size, so a swap that copied one size over the other would be
    // seen.
    p.orig_dimension = {4000, 2900};
    p.output_dimension = Dimensions{1920, 1080};
    p.input_horizontal_stretch = 1.33;
    p.input_vertical_stretch = 1.0;
    p.digital_lens_params = std::vector<double>{1.0, 2.0};
    p.compatible_settings = {Json::parse(R"({"width": 2704, "height": 2028, "fps": 30})"),
                             Json::parse(R"({"width": 2704.0, "height": 2028})"), Json(3)};
    LensProfile inner = calibrated(2000, 1000);
    inner.parsed_interpolations[1] = calibrated(10, 20);
    p.parsed_interpolations[7] = inner;

    const LensProfile swapped = p.swapped_orientation();
    EXPECT_EQ(swapped.calib_dimension, (Dimensions{3000, 4000}));
    EXPECT_EQ(swapped.orig_dimension, (Dimensions{2900, 4000}));
    EXPECT_EQ(swapped.output_dimension, (Dimensions{1080, 1920}));
    EXPECT_EQ(swapped.input_horizontal_stretch, 1.0);
    EXPECT_EQ(swapped.input_vertical_stretch, 1.33);
    // fx and fy change places, as do cx and cy: 1010 and 1500 move to the first row, 1000 and 2000
    // to the second.
    EXPECT_EQ(swapped.fisheye_params.camera_matrix,
              (std::vector<std::array<double, 3>>{{1010.0, 0.0, 1500.0}, {0.0, 1000.0, 2000.0}, {0.0, 0.0, 1.0}}));
    EXPECT_EQ(swapped.fisheye_params.distortion_coeffs, p.fisheye_params.distortion_coeffs);
    EXPECT_EQ(swapped.digital_lens_params, p.digital_lens_params);
    // The values are exchanged while the member names keep their order, and fps is not touched.
    EXPECT_EQ(swapped.compatible_settings[0].dump(), R"({"width":2028,"height":2704,"fps":30})");
    // 2704.0 is not a whole-number value in the JSON, so the pair is left unswapped, even though
    // the height alone would qualify.
    EXPECT_EQ(swapped.compatible_settings[1].dump(), R"({"width":2704.0,"height":2028})");
    EXPECT_EQ(swapped.parsed_interpolations.at(7).calib_dimension, (Dimensions{1000, 2000}));
    // The swap reaches the map inside a map, so every level ends up in the same orientation.
    EXPECT_EQ(swapped.parsed_interpolations.at(7).parsed_interpolations.at(1).calib_dimension, (Dimensions{20, 10}));
    // Swapping twice gives the profile back.
    EXPECT_EQ(swapped.swapped_orientation(), p);

    // The matrix is swapped only when it has exactly three rows.
    LensProfile two_rows = calibrated(4000, 3000);
    // With two rows the matrix comes back unchanged.
    two_rows.fisheye_params.camera_matrix.pop_back();
    EXPECT_EQ(two_rows.swapped_orientation().fisheye_params.camera_matrix, two_rows.fisheye_params.camera_matrix);
}

}  // namespace
