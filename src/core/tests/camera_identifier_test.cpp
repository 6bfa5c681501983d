// The camera identifier: the rules of each camera family on small tag fixtures, the
// composition of the identifier, the frame-rate field, the debug text and the model
// normalisation.
#include "vantorix_core/camera_identifier.hpp"

#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace motilog::tags_impl;
using motilog::CameraType;
using motilog::TelemetryInput;
using motilog::TelemetrySample;
using vantorix_core::CameraIdentifier;

// These three wrap a value that is already parsed, so the fixtures need no raw telemetry bytes;
// each pairs the value with the formatter for its type.
TagValue text(std::string value) { return LazyValue<std::string>::from_parsed(std::move(value), format_text_itself); }
TagValue f32(float value) { return LazyValue<float>::from_parsed(value, format_as_debug<float>); }
// The text must be valid JSON, as it is parsed while the case table is being built.
TagValue json(const char* value) { return LazyValue<Json>::from_parsed(Json::parse(value), format_as_debug<Json>); }
// Packs a four-letter code with its first letter in the top byte, so "EISA" becomes 0x45495341.
// The array has five elements because a literal brings its terminating zero, and a code of another
// length does not compile.
TagKey gpmf(const char (&code)[5]) {
    return TagKey::unknown((static_cast<std::uint32_t>(code[0]) << 24) | (static_cast<std::uint32_t>(code[1]) << 16) |
                           (static_cast<std::uint32_t>(code[2]) << 8) | static_cast<std::uint32_t>(code[3]));
}

// One fixture entry. The group and key serve twice in `sample`, as the place in the tag map and
// inside the description stored there.
struct Tag {
    TagGroup group;
    TagKey key;
    TagValue value;
};

// A sample with these tags; `std::nullopt` for one without a tag map.
TelemetrySample sample(std::vector<Tag> tags) {
    TelemetrySample s;
    // Creates the map even for an empty tag list, which keeps such a sample distinct from
    // `untagged()`.
    s.tag_map.emplace();
    // Taken by non-const reference so that the value can be moved out; the group and key are still
    // needed as map keys and are copied.
    for (auto& t : tags) {
        (*s.tag_map)[t.group].emplace(t.key, TagDescription{t.group, t.key, std::nullopt, "test", std::move(t.value)});
    }
    return s;
}
// A default sample has no tag map at all. The rules must step over it without reading tags, and it
// still counts as a sample where a family limits how many it reads.
TelemetrySample untagged() { return {}; }

// `std::nullopt` stands for telemetry without a sample list, which is a different input from an
// empty list; the table has a case for both.
TelemetryInput input(CameraType type, std::optional<std::vector<TelemetrySample>> samples) {
    return TelemetryInput{std::move(type), std::move(samples)};
}

// One row of the table: the telemetry given to the rules and the whole identifier expected from
// them. The name is printed on failure, because the rows share one test body.
struct Case {
    const char* name;
    TelemetryInput input;
    // The fields the rules set; the frame size is 3840 × 2160 at 29.97 frames per second.
    CameraIdentifier expected;
};

// Builds an expected identifier in the member order of CameraIdentifier. Frame rate and size are
// fixed here and must match the arguments that `ByCameraFamily` passes, or every row fails.
CameraIdentifier fields(std::string brand, std::string model, std::string lens_model, std::string lens_info,
                        std::optional<double> focal_length, std::string camera_setting, std::string additional,
                        std::string identifier) {
    // 29970 is 29.97 frames per second in thousandths, the unit in which the identifier stores the
    // rate.
    return CameraIdentifier{std::move(brand),
                            std::move(model),
                            std::move(lens_model),
                            std::move(lens_info),
                            focal_length,
                            std::move(camera_setting),
                            29970,
                            3840,
                            2160,
                            std::move(additional),
                            std::move(identifier)};
}

// The rows are built by a function at run time, since they hold parsed JSON and moved strings. The
// order of the rows does not matter, as each has its own input.
std::vector<Case> cases() {
    const TagGroup lens_distortion = TagGroup::custom("LensDistortion");
    std::vector<Case> out;
    // Moves both parts into the row, so the callers can pass temporaries without a copy of the
    // samples.
    const auto add = [&](const char* name, TelemetryInput in, CameraIdentifier expected) {
        out.push_back({name, std::move(in), std::move(expected)});
    };
    // "GoPro HERO11 Black" loses its brand, W reads as Wide, and the Y of EISA gets the prefix
    // EIS-. The identifier is lower case without blanks, hence "hero11black".
    add("gopro: brand removed from the model, lens mode and stabilisation",
        input(motilog::GoProInfo{"GoPro HERO11 Black"},
              std::vector{sample(
                  {{TagGroup::Default, gpmf("EISA"), text("Y")}, {TagGroup::Default, gpmf("VFOV"), text("W")}})}),
        fields("GoPro", "HERO11 Black", "", "Wide", {}, "", "EIS-Y", "gopro-hero11black-wide-3840x2160@29970-eis-y"));
    // ZFOV turns the linear mode L into Narrow when it is below 80; 79.9 sits just under that
    // bound and the next case sits on it.
    add("gopro: N means no stabilisation; linear below 80 degrees is narrow",
        input(motilog::GoProInfo{"HERO9 Black"}, std::vector{sample({{TagGroup::Default, gpmf("EISA"), text("N")},
                                                                     {TagGroup::Default, gpmf("VFOV"), text("L")},
                                                                     {TagGroup::Default, gpmf("ZFOV"), f32(79.9f)}})}),
        fields("GoPro", "HERO9 Black", "", "Narrow", {}, "", "NO-EIS",
               "gopro-hero9black-narrow-3840x2160@29970-no-eis"));
    // N/A counts as no answer, so the Y of EISE decides. A ZFOV of exactly 80 is not below the
    // bound, so L stays Linear.
    add("gopro: N/A leaves room for EISE; 80 degrees stays linear",
        input(motilog::GoProInfo{"HERO9 Black"}, std::vector{sample({{TagGroup::Default, gpmf("EISA"), text("N/A")},
                                                                     {TagGroup::Default, gpmf("EISE"), text("Y")},
                                                                     {TagGroup::Default, gpmf("VFOV"), text("L")},
                                                                     {TagGroup::Default, gpmf("ZFOV"), f32(80.0f)}})}),
        fields("GoPro", "HERO9 Black", "", "Linear", {}, "", "EIS-Y", "gopro-hero9black-linear-3840x2160@29970-eis-y"));
    // The first sample has no tag map and must not end the reading. In the second, GPMW gives Max
    // Wide over the unknown letter Q, and the W of the third sample does not replace it.
    add("gopro: EISE N also means none; other letters stay; the projection decides last",
        input(motilog::GoProInfo{"HERO12 Black"}, std::vector{untagged(),
                                                              sample({{TagGroup::Default, gpmf("EISE"), text("N")},
                                                                      {TagGroup::Default, gpmf("VFOV"), text("Q")},
                                                                      {TagGroup::Default, gpmf("PRJT"), text("GPMW")}}),
                                                              sample({{TagGroup::Default, gpmf("VFOV"), text("W")}})}),
        fields("GoPro", "HERO12 Black", "", "Max Wide", {}, "", "NO-EIS",
               "gopro-hero12black-maxwide-3840x2160@29970-no-eis"));
    // "HS EIS" is neither N nor N/A, so it is stored as it stands and the Y of EISE has no effect.
    // Its blank disappears only in the identifier, where it reads "hseis".
    add("gopro: any other EISA text is kept and EISE is not read",
        input(motilog::GoProInfo{"HERO8"}, std::vector{sample({{TagGroup::Default, gpmf("EISA"), text("HS EIS")},
                                                               {TagGroup::Default, gpmf("EISE"), text("Y")},
                                                               {TagGroup::Default, gpmf("VFOV"), text("Superview")}})}),
        fields("GoPro", "HERO8", "", "Superview", {}, "", "HS EIS", "gopro-hero8-superview-3840x2160@29970-hseis"));
    // The focal length gives the lens info with two decimals and the display name gives the lens
    // model. The distortion data is complete here, so a hash could be made; the expected text
    // shows that the known lens comes first.
    add("sony: focal length and lens name; no hash once the lens is known",
        input(motilog::SonyInfo{"ILCE-7SM3"},
              std::vector{sample({{TagGroup::Lens, TagKey::FocalLength, f32(25.0f)},
                                  {TagGroup::Lens, TagKey::DisplayName, text("FE 24mm F1.4 GM")},
                                  {lens_distortion, TagKey::Data,
                                   json(R"({"focal_length_nm": 1, "effective_sensor_height_nm": 2, "unk1": 3,
                                            "coeff_scale": 0.5, "coeffs": [1]})")}})}),
        fields("Sony", "ILCE-7SM3", "FE 24mm F1.4 GM", "25.00 mm", 25.0, "", "",
               "sony-ilce-7sm3-fe24mmf1.4gm-25.00mm-3840x2160@29970"));
    // With no lens tags in the first sample, the hash becomes the lens info. The focal length in
    // the second sample must not reach the result, so `focal_length` stays empty.
    add("sony: the lens hash of the distortion data",
        input(motilog::SonyInfo{"ILCE-7SM3"},
              std::vector{
                  sample({{lens_distortion, TagKey::Data, json(R"({"coeffs": [1, 2, 3], "coeff_scale": 0.5, "unk1": 3,
                                            "effective_sensor_height_nm": 2000, "focal_length_nm": 4500})")}}),
                  sample({{TagGroup::Lens, TagKey::FocalLength, f32(25.0f)}})}),
        fields("Sony", "ILCE-7SM3", "", "9c5d8b1", {}, "", "", "sony-ilce-7sm3-9c5d8b1-3840x2160@29970"));
    // The sensor height is absent, so no hash is made. The lens info then stays empty, and without
    // it the identifier is empty too.
    add("sony: distortion data without all of its parts gives no hash",
        input(
            motilog::SonyInfo{"ILCE-7SM3"},
            std::vector{sample({{lens_distortion, TagKey::Data,
                                 json(R"({"focal_length_nm": 4500, "unk1": 3, "coeff_scale": 0.5, "coeffs": []})")}})}),
        fields("Sony", "ILCE-7SM3", "", "", {}, "", "", ""));
    // The prefix FovType is dropped and 120.4 is written as 120, giving "Wide 120". A true
    // flowstate flag gives EIS.
    add("insta360: lens mode with the field of view, stabilisation flag",
        input(
            motilog::Insta360Info{"X3"},
            std::vector{sample({{TagGroup::Default, TagKey::Metadata,
                                 json(R"({"fov_type": "FovTypeWide", "fov": 120.4, "is_flowstate_online": true})")}})}),
        fields("Insta360", "X3", "", "Wide 120", {}, "", "EIS", "insta360-x3-wide120-3840x2160@29970-eis"));
    // A field of view of 0 adds no number to the mode. Unlike a missing flag, a false one is an
    // answer and gives NO-EIS.
    add("insta360: no field of view at 0, flag off",
        input(motilog::Insta360Info{"GO 3"},
              std::vector{sample({{TagGroup::Default, TagKey::Metadata,
                                   json(R"({"fov_type": "Linear", "fov": 0, "is_flowstate_online": false})")}})}),
        fields("Insta360", "GO 3", "", "Linear", {}, "", "NO-EIS", "insta360-go3-linear-3840x2160@29970-no-eis"));
    // The text "24mm" is kept as lens info and also parsed to 24.0, taking precedence over the "x"
    // of `lens_info`. The resolution name goes to the camera setting, which is not part of the
    // identifier.
    add("general: metadata focal length text in millimetres",
        input(motilog::DjiInfo{"DJI Action 4"},
              std::vector{sample({{TagGroup::Default, TagKey::Metadata,
                                   json(R"({"lens_info": "x", "focal_length": "24mm", "lens_type": "Ultra",
                                            "resolution_format_name": "4K"})")}})}),
        fields("DJI", "Action 4", "Ultra", "24mm", 24.0, "4K", "", "dji-action4-ultra-24mm-3840x2160@29970"));
    // "24 mm" does not parse as a number, so `focal_length` stays empty. The text still serves as
    // lens info, and the identifier drops its blank.
    add("general: a focal length text with a blank is no number",
        input(motilog::DjiInfo{"Osmo"},
              std::vector{sample({{TagGroup::Default, TagKey::Metadata, json(R"({"focal_length": "24 mm"})")}})}),
        fields("DJI", "Osmo", "", "24 mm", {}, "", "", "dji-osmo-24mm-3840x2160@29970"));
    // Both sources give a focal length: 12.5 from the lens table, then 24.5 from the metadata,
    // which replaces it. The metadata form is "24.50mm" without a blank, while the lens tag form,
    // as in the next case, is "4.50 mm".
    add("general: a number focal length, and the lens table before the metadata",
        input(motilog::BlackmagicInfo{"Blackmagic Pocket 6K"},
              std::vector{sample({{TagGroup::Lens, TagKey::FocalLength, f32(12.5f)},
                                  {TagGroup::Lens, TagKey::Name, text("Zeiss")},
                                  {TagGroup::Default, TagKey::Metadata, json(R"({"focal_length": 24.5})")}})}),
        fields("Blackmagic", "Pocket 6K", "Zeiss", "24.50mm", 24.5, "", "",
               "blackmagic-pocket6k-zeiss-24.50mm-3840x2160@29970"));
    // The focal length of the first sample is enough to end the reading, so the name "later" never
    // becomes the lens model.
    add("general: stops after the first sample that gives a lens",
        input(motilog::DjiInfo{"Mini"}, std::vector{sample({{TagGroup::Lens, TagKey::FocalLength, f32(4.5f)}}),
                                                    sample({{TagGroup::Lens, TagKey::Name, text("later")}})}),
        fields("DJI", "Mini", "", "4.50 mm", 4.5, "", "", "dji-mini-4.50mm-3840x2160@29970"));
    // The untagged sample counts as the first of the two. The third sample's focal length is
    // therefore not read, the lens info stays empty and no identifier is composed.
    add("general: stops after the second sample in any case",
        input(motilog::DjiInfo{"Mini"},
              std::vector{untagged(), sample({{TagGroup::Lens, TagKey::Name, text("second")}}),
                          sample({{TagGroup::Lens, TagKey::FocalLength, f32(4.5f)}})}),
        fields("DJI", "Mini", "second", "", {}, "", "", ""));
    // The lens info is the fixed lower-case "wide" of this family, set without regard to the tags;
    // the name in the sample must not show up as the lens model.
    add("runcam: wide from the start, the lens name is not read",
        input(motilog::RunCamInfo{"Thumb Pro"}, std::vector{sample({{TagGroup::Lens, TagKey::Name, text("ignored")}})}),
        fields("Runcam", "Thumb Pro", "", "wide", {}, "", "", "runcam-thumbpro-wide-3840x2160@29970"));
    // This log type supplies a brand but no model. The lens info is set, so the empty identifier
    // here comes from the missing model.
    add("a brand named caddx in any case is wide too; no model, no identifier",
        input(motilog::DesktopImuLogInfo{"CaddX"}, std::vector<TelemetrySample>{}),
        fields("CaddX", "", "", "wide", {}, "", "", ""));
    // Without a sample list the tag rules do not run: brand and model are filled, lens info stays
    // empty, and so does the identifier.
    add("no samples: only the camera type's fields", input(motilog::GoProInfo{"HERO11 Black"}, std::nullopt),
        fields("GoPro", "HERO11 Black", "", "", {}, "", "", ""));
    return out;
}

TEST(CameraIdentifierRules, ByCameraFamily) {
    for (const Case& c : cases()) {
        // The same size and rate as in `fields`, so that a row differs only by what the rules read
        // from its telemetry.
        const CameraIdentifier id = CameraIdentifier::from_telemetry(c.input, 3840, 2160, 29.97);
        EXPECT_EQ(id, c.expected) << c.name << "\n  got:      " << id.fmt_debug()
                                  << "\n  expected: " << c.expected.fmt_debug();
    }
}

// The rate is stored as unsigned thousandths. Negative and NaN rates become 0, and one too large
// for 64 bits becomes the largest value, since converting such a double directly would be
// undefined.
TEST(CameraIdentifierRules, FrameRateField) {
    const struct {
        double fps;
        std::uint64_t stored;
    } cases[] = {
        {29.97, 29970}, {23.976, 23976},   {25.0, 25000},
        {-1.0, 0},      {std::nan(""), 0}, {1e30, std::numeric_limits<std::uint64_t>::max()},
    };
    // The camera and the 1 × 1 size are arbitrary here; with no samples the rate is the one input
    // that varies.
    for (const auto& c : cases) {
        EXPECT_EQ(CameraIdentifier::from_telemetry(input(motilog::GoProInfo{}, std::nullopt), 1, 1, c.fps).fps,
                  c.stored)
            << c.fps;
    }
}

// Tests the composition alone, on identifiers filled by hand, so that odd texts can be tried which
// no camera rule would give.
TEST(CameraIdentifierCompose, DashesBlanksCaseAndFrameRate) {
    // Size and rate are fixed at 1920 × 1080 and 25000. The camera setting is left empty, and
    // `compose_identifier` returns the text without the test reading `id.identifier`.
    const auto compose = [](std::string brand, std::string model, std::string lens_model, std::string lens_info,
                            std::string additional) {
        CameraIdentifier id;
        id.brand = std::move(brand);
        id.model = std::move(model);
        id.lens_model = std::move(lens_model);
        id.lens_info = std::move(lens_info);
        id.additional = std::move(additional);
        id.video_width = 1920;
        id.video_height = 1080;
        id.fps = 25000;
        return id.compose_identifier();
    };
    // The empty lens model would leave two dashes between b and c; they come out as one.
    EXPECT_EQ(compose("A", "b", "", "c", ""), "a-b-c-1920x1080@25000");
    // Runs of two, three and four dashes shrink to one but five leave two. That is the result of
    // two passes that replace pairs from the left: 5 becomes 3, then 2.
    EXPECT_EQ(compose("A", "b", "", "c--d", ""), "a-b-c-d-1920x1080@25000");
    EXPECT_EQ(compose("A", "b", "", "c---d", ""), "a-b-c-d-1920x1080@25000");
    EXPECT_EQ(compose("A", "b", "", "c----d", ""), "a-b-c-d-1920x1080@25000");
    EXPECT_EQ(compose("A", "b", "", "c-----d", ""), "a-b-c--d-1920x1080@25000");
    // The blanks go first, which joins the two dashes into a pair that is then reduced.
    EXPECT_EQ(compose("A", "b", "", "c - - d", ""), "a-b-c-d-1920x1080@25000");
    // Dashes at either end are dropped, both the one in the brand and those left by an additional
    // text of dashes and blanks.
    EXPECT_EQ(compose("-A", "b", "", "c", "- -"), "a-b-c-1920x1080@25000");
    // Lower case covers more than ASCII: É becomes é, and of two capital sigmas the last takes its
    // word-final form, which a mapping of single characters would miss.
    EXPECT_EQ(compose("\xC3\x89TOILE", "\xCE\xA3\xCE\xA3", "", "c", ""),
              "\xC3\xA9toile-\xCF\x83\xCF\x82-c-1920x1080@25000");
    // For this brand the rate is written as 0, though `id.fps` is 25000. The single dash inside
    // the model stays.
    EXPECT_EQ(compose("RED", "V-RAPTOR", "", "50mm", ""), "red-v-raptor-50mm-1920x1080@0");
    // A brand that merely starts with RED gets the zero rate as well.
    EXPECT_EQ(compose("RED RAW", "KOMODO", "", "50mm", ""), "redraw-komodo-50mm-1920x1080@0");
    // Brand, model and lens info are each required; the last of these three lines shows that a
    // lens model does not stand in for the lens info.
    EXPECT_EQ(compose("GoPro", "", "", "Wide", ""), "");
    EXPECT_EQ(compose("", "m", "", "Wide", ""), "");
    EXPECT_EQ(compose("GoPro", "m", "lens", "", ""), "");
}

// Covers the two debug forms and the two log records that `from_telemetry` writes.
TEST(CameraIdentifierText, DebugFormsAndLog) {
    // Must exist before `from_telemetry` runs, and at Debug level, because the identifier record
    // is logged at that level.
    vbase::log::ScopedCapture capture(vbase::log::Level::Debug);
    // The quotes in the model show where text is escaped. The whole number 24 must still come out
    // as "24.00mm".
    const auto in =
        input(motilog::DjiInfo{"Mini \"4\""},
              std::vector{sample({{TagGroup::Default, TagKey::Metadata, json(R"({"focal_length": 24})")}})});
    const CameraIdentifier id = CameraIdentifier::from_telemetry(in, 4000, 3000, 30.0);
    // In the one-line form the quotes are escaped in both model and identifier, and the focal
    // length keeps its decimal as 24.0.
    EXPECT_EQ(id.fmt_debug(),
              R"(CameraIdentifier { brand: "DJI", model: "Mini \"4\"", lens_model: "", lens_info: "24.00mm", )"
              R"(focal_length: Some(24.0), camera_setting: "", fps: 30000, video_width: 4000, video_height: 3000, )"
              R"(additional: "", identifier: "dji-mini\"4\"-24.00mm-4000x3000@30000" })");
    // In the multi-line form each field has its own line and a trailing comma, and the optional
    // value opens a nested level of its own.
    const std::string multi_line =
        "CameraIdentifier {\n"
        "    brand: \"DJI\",\n"
        "    model: \"Mini \\\"4\\\"\",\n"
        "    lens_model: \"\",\n"
        "    lens_info: \"24.00mm\",\n"
        "    focal_length: Some(\n"
        "        24.0,\n"
        "    ),\n"
        "    camera_setting: \"\",\n"
        "    fps: 30000,\n"
        "    video_width: 4000,\n"
        "    video_height: 3000,\n"
        "    additional: \"\",\n"
        "    identifier: \"dji-mini\\\"4\\\"-24.00mm-4000x3000@30000\",\n"
        "}";
    EXPECT_EQ(id.fmt_debug(true), multi_line);
    CameraIdentifier empty;
    EXPECT_NE(empty.fmt_debug().find("focal_length: None, "), std::string::npos);

    // Exactly one record may match; the assertion also guards the index below.
    const auto metadata_line = capture.find("Camera ID Brand: ");
    ASSERT_EQ(metadata_line.size(), 1u);
    // This record shows the model with its quotes unescaped and the metadata as compact JSON.
    EXPECT_EQ(metadata_line[0].message, R"(Camera ID Brand: DJI, Model: Mini "4", Metadata: {"focal_length":24})");
    EXPECT_EQ(metadata_line[0].target, "vantorix_core::camera_identifier");
    // The line break in the search text matches the multi-line form and not the one-line form.
    const auto record = capture.find("CameraIdentifier {\n");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].message, multi_line);
    EXPECT_EQ(record[0].level, vbase::log::Level::Debug);
}

// Hero 12 and 13 are mapped to 11 wherever they occur, even twice in one text, and "blackmini"
// becomes "black". Matching is case-sensitive, so "HERO12" stays, and so does hero10.
TEST(CameraIdentifierText, NormalizeGoProModel) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"gopro-hero12black-wide-3840x2160@29970", "gopro-hero11black-wide-3840x2160@29970"},
        {"gopro-hero13blackmini-wide", "gopro-hero11black-wide"},
        {"gopro-hero11blackmini-linear", "gopro-hero11black-linear"},
        {"hero12hero13", "hero11hero11"},
        {"gopro-HERO12black", "gopro-HERO12black"},
        {"gopro-hero10black", "gopro-hero10black"},
    };
    for (const auto& c : cases) EXPECT_EQ(vantorix_core::normalize_gopro_model(c.in), c.out) << c.in;
}

}  // namespace
