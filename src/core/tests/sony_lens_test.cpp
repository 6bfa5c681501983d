// Lens profile and per-frame lens coefficients from the lens-distortion table.
#include "sony_test_support.hpp"
#include "vantorix_core/gyro_source/sony/lens.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sony_test;
namespace sony = vantorix_core::gyro_source::sony;
using vantorix_core::LensParams;
using vantorix_core::LensProfile;
using vantorix_core::TelemetryFileMetadata;

constexpr double kPi = 3.141592653589793;
constexpr std::uint64_t kWidth = 3840;
constexpr std::uint64_t kHeight = 2160;
constexpr double kSpanM = 0.0135;            // sensor height the table spans
// Agrees with the 3760 in the PixelPitch tag. The recorded area is thus 22.56 mm wide and about
// 12.69 mm high.
constexpr double kPitchM = 3760e-9;          // square pixels
constexpr double kCaptureW = 6000, kCaptureH = 3376;  // sensor pixels

// The table of an equidistant lens R = f·θ: the angle at heights 1/10 … 10/10 of the span,
// in thousandths of a degree.
Json equidistant_table(double focal_m, std::size_t rows = 10) {
    Json coeffs = Json::array();
    // Rows start at 1 because the table has no entry for the axis itself. For a 12 mm lens the
    // first height is 1.35 mm, the angle 0.1125 rad and the stored value about 6446. Changing the
    // row count leaves the heights where they are.
    for (std::size_t k = 1; k <= rows; ++k) {
        const double radius = double(k) * kSpanM / 10.0;
        coeffs.push_back(radius / focal_m * 180.0 / kPi * 1000.0);
    }
    // Lengths are stored in nanometres, and coeff_scale is the number that turns a stored angle
    // into degrees.
    return Json{{"unk1", 3}, {"focal_length_nm", focal_m * 1e9}, {"effective_sensor_height_nm", kSpanM * 1e9},
                {"coeff_scale", 1000}, {"coeffs", coeffs}};
}

// A complete set of tags for one sample. Tests start from it and remove or replace single tags;
// passing nullopt for the focal length leaves that tag out.
GroupedTags lens_tags(Json table, std::optional<float> tag_focal_mm = 12.0f) {
    GroupedTags tags;
    put(tags, custom("LensDistortion"), TagKey::Data, std::move(table));
    put(tags, custom("LensDistortion"), TagKey::Enabled, true);
    put_u32x2(tags, TagGroup::Imager, TagKey::PixelPitch, 3760, 3760);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, float(kCaptureW), float(kCaptureH));
    // These pixel counts and the millimetre sizes below serve the sensor-size estimate, which
    // applies when the table cannot be used.
    put_u32x2(tags, TagGroup::Imager, TagKey::SensorSizePixels, 6048, 4032);
    if (tag_focal_mm) put(tags, TagGroup::Lens, TagKey::FocalLength, *tag_focal_mm);
    put(tags, TagGroup::Lens, TagKey::DisplayName, std::string("FE 12mm F2.8"));
    put(tags, TagGroup::Default, TagKey::SensorWidth, 35.7f);
    put(tags, TagGroup::Default, TagKey::SensorHeight, 23.8f);
    return tags;
}

constexpr double kSampleMs = 5.0;
// The lens entries are keyed in microseconds, so the sample at 5 ms belongs to key 5000. The two
// constants must change together.
constexpr std::int64_t kSampleKey = 5000;

TelemetryFileMetadata metadata_with_entry() {
    TelemetryFileMetadata md;
    md.frame_readout_time = 16.5;
    // The entry has to exist beforehand, since a run fills in entries but does not create them.
    // The lone 9.0 is a marker: a fit replaces it with eight numbers, and a test that still finds
    // it knows that nothing was fitted.
    md.lens_params[kSampleKey].distortion_coefficients = {9.0};
    return md;
}

void run(TelemetryFileMetadata& md, const GroupedTags& tags, std::uint64_t w = kWidth, std::uint64_t h = kHeight,
         std::optional<std::int32_t> rotation = std::nullopt, std::optional<std::string> model = "ILCE-7M4") {
    // The metadata is changed in place, so calling this again on the same object plays the part of
    // a later sample in the same file.
    sony::init_lens_profile(md, sony_input(std::move(model)), tags, w, h, telemetry_sample(kSampleMs, rotation));
}

// The "sony" lens model as the renderer applies it to a normalised point (x, y).
std::pair<double, double> sony_distort(const std::vector<double>& k, double x, double y) {
    // The point is given as tangents of the ray angle, so atan recovers the angle. It must lie off
    // the axis, because the last step divides by r.
    const double r = std::hypot(x, y);
    const double theta = std::atan(r);
    double radius = 0.0;
    // Horner's scheme with an extra factor of theta: the sum is k[0]·θ + k[1]·θ² up to k[5]·θ⁶,
    // which is zero on the axis.
    for (int j = 5; j >= 0; --j) radius = (radius + k[std::size_t(j)]) * theta;
    // The last two coefficients scale the two directions separately, so width and height can each
    // be matched to the frame.
    return {x * radius / r * k[6], y * radius / r * k[7]};
}

TEST(SonyLens, EquidistantLensFitsBackItsFocalLength) {
    constexpr double kFocalM = 0.012;
    TelemetryFileMetadata md = metadata_with_entry();
    run(md, lens_tags(equidistant_table(kFocalM)));

    const LensParams& params = md.lens_params.at(kSampleKey);
    const auto& k = params.distortion_coefficients;
    ASSERT_EQ(k.size(), 8u);
    // R = f·θ is itself such a polynomial, with the focal length in metres as its first term and
    // nothing in the others, so the fit has an exact answer.
    EXPECT_NEAR(k[0], kFocalM, 1e-12);
    for (std::size_t j = 1; j < 6; ++j) EXPECT_NEAR(k[j], 0.0, 1e-10) << "p" << j + 1;

    ASSERT_TRUE(md.lens_profile.has_value());
    const Json& profile = *md.lens_profile;
    const double f = profile["fisheye_params"]["camera_matrix"][0][0].get<double>();
    EXPECT_FLOAT_EQ(*params.pixel_focal_length, float(f));
    // Converts the pixel focal length to millimetres on the height that the table spans, not on
    // the height of the recorded area.
    EXPECT_FLOAT_EQ(*params.focal_length, float(kSpanM * f / kHeight * 1000.0));
    // The rays through the recorded area's edges land on the frame's edges.
    const double half_w = kCaptureW * kPitchM / 2.0, half_h = kCaptureH * kPitchM / 2.0;
    // The edge lies 11.28 mm from the centre, which is 0.94 rad at 12 mm. The polynomial turns
    // that back into 0.01128 m, and k[6] times f must then carry it to 1920 pixels.
    const double edge_x = sony_distort(k, std::tan(half_w / kFocalM), 0.0).first * f;
    const double edge_y = sony_distort(k, 0.0, std::tan(half_h / kFocalM)).second * f;
    EXPECT_NEAR(edge_x, kWidth / 2.0, 1e-6);
    EXPECT_NEAR(edge_y, kHeight / 2.0, 1e-6);

    // The profile reads back through the lens profile readers, from the value and as text.
    const auto read = LensProfile::deserialize(profile);
    ASSERT_TRUE(read) << read.error().to_string();
    const auto from_text = LensProfile::load_from_json(profile.dump());
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    // Comparing the two readers shows that writing the numbers as text loses nothing.
    EXPECT_EQ(*from_text, *read);
    EXPECT_EQ(read->calibrated_by, "Sony");
    EXPECT_EQ(read->camera_brand, "Sony");
    EXPECT_EQ(read->camera_model, "ILCE-7M4");
    EXPECT_EQ(read->lens_model, "FE 12mm F2.8 (12.00 mm)");
    EXPECT_EQ(read->note, "Distortion comp.: On");
    EXPECT_EQ(read->calib_dimension, (vantorix_core::Dimensions{kWidth, kHeight}));
    EXPECT_EQ(read->orig_dimension, (vantorix_core::Dimensions{kWidth, kHeight}));
    EXPECT_EQ(read->output_dimension, (vantorix_core::Dimensions{kWidth, kHeight}));
    EXPECT_EQ(read->frame_readout_time, 16.5);
    EXPECT_TRUE(read->official);
    EXPECT_EQ(read->distortion_model, "sony");
    EXPECT_EQ(read->calibrator_version, "---");
    ASSERT_EQ(read->fisheye_params.camera_matrix.size(), 3u);
    // The principal point is the middle of the frame: 3840 / 2 and 2160 / 2.
    EXPECT_EQ(read->fisheye_params.camera_matrix[0], (std::array<double, 3>{f, 0.0, 1920.0}));
    EXPECT_EQ(read->fisheye_params.camera_matrix[1], (std::array<double, 3>{0.0, f, 1080.0}));
    EXPECT_EQ(read->fisheye_params.camera_matrix[2], (std::array<double, 3>{0.0, 0.0, 1.0}));
    // The profile carries no coefficients; they stand in the entry of each sample, because the
    // lens may change during a recording.
    EXPECT_TRUE(read->fisheye_params.distortion_coeffs.empty());
    // Comparing text also fixes the key order and the kinds of number: an offset of 0.0 in place
    // of 0 would fail.
    EXPECT_EQ(read->sync_settings->dump(),
              R"({"initial_offset":0,"initial_offset_inv":false,"search_size":0.3,"max_sync_points":5,)"
              R"("every_nth_frame":1,"time_per_syncpoint":0.5,"do_autosync":false})");
}

TEST(SonyLens, ProfileKeysAndNumberKinds) {
    TelemetryFileMetadata md = metadata_with_entry();
    // Odd sizes are chosen so that halving has a remainder: 1921 gives 960 and 1081 gives 540.
    run(md, lens_tags(equidistant_table(0.012)), 1921, 1081);
    ASSERT_TRUE(md.lens_profile);
    const Json& p = *md.lens_profile;
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    // The order is part of the check: keys come out as they were inserted, not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"calibrated_by", "camera_brand", "camera_model", "lens_model",
                                              "calib_dimension", "orig_dimension", "output_dimension",
                                              "frame_readout_time", "official", "asymmetrical", "note",
                                              "fisheye_params", "distortion_model", "sync_settings",
                                              "calibrator_version"}));
    const Json& matrix = p["fisheye_params"]["camera_matrix"];
    // Halves drop the remainder and stay integers; the rest are floating numbers.
    EXPECT_TRUE(matrix[0][2].is_number_integer());
    EXPECT_EQ(matrix[0][2].get<std::uint64_t>(), 960u);
    EXPECT_EQ(matrix[1][2].get<std::uint64_t>(), 540u);
    EXPECT_TRUE(matrix[0][1].is_number_float());
    EXPECT_TRUE(matrix[2][2].is_number_float());
    EXPECT_TRUE(p["calib_dimension"]["w"].is_number_unsigned());
    EXPECT_TRUE(p["frame_readout_time"].is_number_float());
}

TEST(SonyLens, FitMatchesAnIndependentLeastSquaresSolve) {
    // A stereographic lens, R = 2f·tan(θ/2) with f = 16.5 mm, tabulated in hundredths of a
    // degree as a camera stores it. Reference: numpy.linalg.lstsq on the same 11 × 6 design.
    Json table = {{"focal_length_nm", 16'500'000},
                  {"effective_sensor_height_nm", 13'500'000},
                  {"coeff_scale", 100},
                  {"coeffs", {469, 935, 1399, 1859, 2312, 2758, 3196, 3624, 4043, 4450}}};
    // The first term is near the focal length of 0.0165 m but not equal to it, since six powers of
    // the angle only approximate the tangent and the table is rounded.
    const std::vector<double> reference = {0.016415904485068605, 0.0013727355534044893, -0.006182662657240649,
                                           0.01859994843929753,  -0.020936974585775578, 0.008964834634322379};
    TelemetryFileMetadata md = metadata_with_entry();
    // The tag must agree with the table's 16.5 mm, or the focal length check could turn the table
    // down before the fit.
    run(md, lens_tags(table, 16.5f));
    const auto& k = md.lens_params.at(kSampleKey).distortion_coefficients;
    ASSERT_EQ(k.size(), 8u);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(k[j], reference[j], 1e-10) << "p" << j + 1;
}

TEST(SonyLens, FocalLengthAgainstTheTable) {
    // The recorded width on the sensor: 6000 of 6048 pixels of 35.7 mm, about 35.42 mm.
    const double fallback_area_w_mm = kCaptureW / 6048.0 * double(35.7f);
    enum Form { Polynomial, Fallback, Nothing };
    const struct {
        const char* name;
        // The limit is half of the table's value. For 24 mm that is 12 mm, so 35 is off by 11 and
        // passes, while 40 is off by 16 and does not.
        double table_focal_nm;
        std::optional<float> tag_focal;
        const char* message;  // nullptr: none
        Form form;
        std::optional<float> focal_length;
    } cases[] = {
        {"35 mm against 24 mm is within half", 24e6, 35.0f, nullptr, Polynomial, std::nullopt},
        {"40 mm against 24 mm is not", 24e6, 40.0f, "Bad focal length: 40 -> 24", Fallback, 40.0f},
        {"no focal length anywhere", 0.0, std::nullopt, "Bad focal length: 0 -> 0", Nothing, std::nullopt},
    };
    for (const auto& c : cases) {
        vbase::log::ScopedCapture capture;
        // The angles stay those of a 24 mm lens in each case. Only the stated focal lengths
        // differ, so the outcome depends on comparing those.
        Json table = equidistant_table(0.024);
        table["focal_length_nm"] = c.table_focal_nm;
        TelemetryFileMetadata md = metadata_with_entry();
        // A full copy, so that the last case can show that neither the entry nor the profile was
        // touched.
        const TelemetryFileMetadata before = md;
        run(md, lens_tags(table, c.tag_focal));
        const auto messages = capture.find("Bad focal length");
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u) << c.name;
            EXPECT_EQ(messages[0].message, c.message) << c.name;
            EXPECT_EQ(messages[0].level, vbase::log::Level::Error);
            EXPECT_EQ(messages[0].target, "vantorix_core::gyro_source::sony");
        } else {
            EXPECT_TRUE(messages.empty()) << c.name;
        }
        const LensParams& params = md.lens_params.at(kSampleKey);
        switch (c.form) {
            case Polynomial:
                EXPECT_EQ(params.distortion_coefficients.size(), 8u) << c.name;
                EXPECT_EQ(md.lens_profile->at("distortion_model"), "sony") << c.name;
                break;
            case Fallback: {
                // The estimate sets focal lengths only. The marker is still there because no
                // polynomial was fitted.
                EXPECT_EQ(params.distortion_coefficients, std::vector<double>{9.0}) << "kept, " << c.name;
                EXPECT_EQ(params.focal_length, c.focal_length) << c.name;
                // 3840 pixels times 40 mm over 35.42 mm, about 4337 pixels. The tag's focal length
                // is used here, not the table's.
                const double fx = kWidth * 40.0 / fallback_area_w_mm;
                EXPECT_FLOAT_EQ(*params.pixel_focal_length, float(fx)) << c.name;
                const Json& p = *md.lens_profile;
                EXPECT_FALSE(p.contains("distortion_model")) << c.name;
                EXPECT_EQ(p["calibrated_by"], "Not calibrated");
                EXPECT_EQ(p["official"], false);
                EXPECT_EQ(p["sync_settings"], Json::object());
                EXPECT_DOUBLE_EQ(p["fisheye_params"]["camera_matrix"][0][0].get<double>(), fx);
                // Height is worked out from its own numbers, about 19.93 mm for 3376 of 4032
                // pixels, so fy is close to fx but not equal to it.
                const double fy = kHeight * 40.0 / (kCaptureH / 4032.0 * double(23.8f));
                EXPECT_DOUBLE_EQ(p["fisheye_params"]["camera_matrix"][1][1].get<double>(), fy);
                // A profile without a distortion model must still be accepted by the reader.
                EXPECT_TRUE(LensProfile::deserialize(p)) << c.name;
                break;
            }
            case Nothing:
                EXPECT_EQ(md, before) << c.name;
                break;
        }
    }
}

TEST(SonyLens, TableShapes) {
    const auto fit = [](const Json& table) {
        TelemetryFileMetadata md = metadata_with_entry();
        run(md, lens_tags(table));
        return md;
    };
    const TelemetryFileMetadata ten = fit(equidistant_table(0.012));

    // Entries past the tenth have no height to stand for and are left out.
    Json longer = equidistant_table(0.012);
    // Values far outside the range of the others, so that using even one of them would change the
    // fit visibly.
    longer["coeffs"].push_back(99999.0);
    longer["coeffs"].push_back(123456.0);
    EXPECT_EQ(fit(longer), ten);

    // Elements that are not numbers are skipped.
    Json mixed = equidistant_table(0.012);
    // The text goes in front on purpose. If it took up a row, every angle would move to the next
    // height; an equal result shows that heights are counted over numbers alone.
    mixed["coeffs"].insert(mixed["coeffs"].begin(), "x");
    mixed["coeffs"].push_back(nullptr);
    EXPECT_EQ(fit(mixed), ten);

    // Five angles still fit: the least-norm polynomial through them.
    const TelemetryFileMetadata five = fit(equidistant_table(0.012, 5));
    const auto& k = five.lens_params.at(kSampleKey).distortion_coefficients;
    ASSERT_EQ(k.size(), 8u);
    // Only the six powers belong to the polynomial; the two scales that follow them are left out.
    const sony::RadiusPolynomial p{k[0], k[1], k[2], k[3], k[4], k[5]};
    for (std::size_t row = 1; row <= 5; ++row) {
        const double radius = double(row) * kSpanM / 10.0;
        // Five rows cannot determine six coefficients, so the values themselves are not compared.
        // The curve must pass through the rows instead: row 5 is 6.75 mm and must give 0.5625 rad.
        EXPECT_NEAR(sony::angle_for_radius(radius, p), radius / 0.012, 1e-9) << row;
    }

    // No angles, or no span: the sensor-size estimate.
    for (const char* key : {"coeffs", "effective_sensor_height_nm"}) {
        Json table = equidistant_table(0.012);
        // The key stays and keeps its kind, but holds nothing usable. That leads to the estimate,
        // whereas removing the key, as in the next test, stops the whole step.
        table[key] = std::string(key) == "coeffs" ? Json::array() : Json(0);
        const TelemetryFileMetadata md = fit(table);
        EXPECT_EQ(md.lens_params.at(kSampleKey).distortion_coefficients, std::vector<double>{9.0}) << key;
        EXPECT_EQ(md.lens_profile->at("calibrated_by"), "Not calibrated") << key;
    }
}

TEST(SonyLens, MissingOrMalformedInputChangesNothing) {
    using Tweak = std::function<void(GroupedTags&)>;
    // Builds a change to one key of the table. Key and value are captured by copy, because the
    // returned function runs later, inside the loop.
    const auto table_key = [](const char* key, Json value) -> Tweak {
        return [key, value](GroupedTags& t) {
            // Works on a copy and puts it back, so the tag is replaced as a whole.
            Json table = *t[custom("LensDistortion")].get_json(TagKey::Data);
            // A discarded value is the marker for removing the key. It cannot be confused with the
            // values that the cases store, such as text or an empty object.
            if (value.is_discarded())
                table.erase(key);
            else
                table[key] = value;
            put(t, custom("LensDistortion"), TagKey::Data, table);
        };
    };
    const Json erase = Json(Json::value_t::discarded);
    const struct {
        const char* name;
        Tweak tweak;
    } cases[] = {
        {"no lens-distortion group", [](GroupedTags& t) { t.erase(custom("LensDistortion")); }},
        {"no pixel pitch", [](GroupedTags& t) { t[TagGroup::Imager].erase(TagKey::PixelPitch); }},
        {"no capture area", [](GroupedTags& t) { t[TagGroup::Imager].erase(TagKey::CaptureAreaSize); }},
        {"no table", [](GroupedTags& t) { t[custom("LensDistortion")].erase(TagKey::Data); }},
        {"a table that is not an object",
         [](GroupedTags& t) { put(t, custom("LensDistortion"), TagKey::Data, Json::array({1, 2})); }},
        {"a focal length that is text", table_key("focal_length_nm", "12")},
        {"no focal length", table_key("focal_length_nm", erase)},
        {"no span", table_key("effective_sensor_height_nm", erase)},
        {"no scale", table_key("coeff_scale", erase)},
        {"angles that are not a list", table_key("coeffs", Json::object())},
    };
    for (const auto& c : cases) {
        GroupedTags tags = lens_tags(equidistant_table(0.012));
        c.tweak(tags);
        TelemetryFileMetadata md = metadata_with_entry();
        const TelemetryFileMetadata before = md;
        run(md, tags);
        // The whole metadata is compared, so even the sensor-size estimate must not be written
        // here.
        EXPECT_EQ(md, before) << c.name;
    }
}

TEST(SonyLens, AFailedFitWritesNothing) {
    vbase::log::ScopedCapture capture;
    Json table = equidistant_table(0.012);
    // As radians the first is about 1.7e295, which still fits in a double, but its square does
    // not.
    table["coeffs"] = {1e300, 2e300};  // the powers of these angles overflow
    TelemetryFileMetadata md = metadata_with_entry();
    const TelemetryFileMetadata before = md;
    run(md, lens_tags(table));
    // A table that was accepted and then failed in the fit does not fall back to the estimate,
    // unlike a table without angles.
    EXPECT_EQ(md, before);
    const auto messages = capture.find("Error fitting polynomial: ");
    // Exactly one entry is expected. Only the start of its text is matched, as the rest depends on
    // the reason for the failure.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, vbase::log::Level::Error);
}

TEST(SonyLens, ProfileTextsFromTheSample) {
    const struct {
        const char* name;
        std::optional<std::int32_t> rotation;
        std::function<void(GroupedTags&)> tweak;
        std::optional<std::string> model;
        // Each case looks at a single key of the profile and compares it with the expected value.
        const char* key;
        Json expected;
    } cases[] = {
        {"a quarter turn swaps the output size", -90, nullptr, "X", "output_dimension", {{"w", 2160}, {"h", 3840}}},
        {"three quarters too", 270, nullptr, "X", "output_dimension", {{"w", 2160}, {"h", 3840}}},
        {"half a turn does not", 180, nullptr, "X", "output_dimension", {{"w", 3840}, {"h", 2160}}},
        {"but not the calibration size", 90, nullptr, "X", "calib_dimension", {{"w", 3840}, {"h", 2160}}},
        {"no display name: the focal text", std::nullopt,
         [](GroupedTags& t) { t[TagGroup::Lens].erase(TagKey::DisplayName); }, "X", "lens_model", "12.00 mm"},
        {"no focal length: the display name", std::nullopt,
         [](GroupedTags& t) { t[TagGroup::Lens].erase(TagKey::FocalLength); }, "X", "lens_model", "FE 12mm F2.8"},
        {"an empty display name: the focal text", std::nullopt,
         [](GroupedTags& t) { put(t, TagGroup::Lens, TagKey::DisplayName, std::string()); }, "X", "lens_model",
         "12.00 mm"},
        {"no lens group: nothing", std::nullopt, [](GroupedTags& t) { t.erase(TagGroup::Lens); }, "X",
         "lens_model", ""},
        {"no Enabled flag: compensation off", std::nullopt,
         [](GroupedTags& t) { t[custom("LensDistortion")].erase(TagKey::Enabled); }, "X", "note",
         "Distortion comp.: Off"},
        {"an Enabled flag of another kind: off", std::nullopt,
         [](GroupedTags& t) { put(t, custom("LensDistortion"), TagKey::Enabled, std::int32_t{1}); }, "X", "note",
         "Distortion comp.: Off"},
        {"no camera model", std::nullopt, nullptr, std::nullopt, "camera_model", ""},
    };
    for (const auto& c : cases) {
        GroupedTags tags = lens_tags(equidistant_table(0.012));
        // Cases that alter only the rotation or the model have no tweak, and calling an empty
        // std::function would throw.
        if (c.tweak) c.tweak(tags);
        TelemetryFileMetadata md = metadata_with_entry();
        run(md, tags, kWidth, kHeight, c.rotation, c.model);
        // Each of these changes must still give a profile: missing names or flags affect its
        // texts, not whether it is made.
        ASSERT_TRUE(md.lens_profile) << c.name;
        EXPECT_EQ(md.lens_profile->at(c.key), c.expected) << c.name;
    }
    // An unset or non-finite readout time is null.
    for (const std::optional<double> readout : {std::optional<double>{}, std::optional<double>{NAN}}) {
        TelemetryFileMetadata md = metadata_with_entry();
        md.frame_readout_time = readout;
        run(md, lens_tags(equidistant_table(0.012)));
        EXPECT_TRUE(md.lens_profile->at("frame_readout_time").is_null());
    }
}

TEST(SonyLens, OneProfilePerFileAndNoNewLensEntries) {
    TelemetryFileMetadata md;
    // Only one microsecond away from the sample's key, so a search for the nearest entry would
    // wrongly pick it.
    md.lens_params[kSampleKey + 1].focal_length = 3.0f;  // another sample's entry
    run(md, lens_tags(equidistant_table(0.012)));
    ASSERT_TRUE(md.lens_profile);
    // Still one entry: the run has written the profile but added nothing under its own key.
    EXPECT_EQ(md.lens_params.size(), 1u);
    EXPECT_EQ(md.lens_params.begin()->second.focal_length, 3.0f);
    const Json first = *md.lens_profile;

    // A later sample with another table keeps the profile but updates its own entry.
    md.lens_params[kSampleKey] = {};
    // The tag is changed together with the table so that the two agree and the second fit goes
    // ahead.
    run(md, lens_tags(equidistant_table(0.016), 16.0f));
    EXPECT_EQ(*md.lens_profile, first);
    ASSERT_EQ(md.lens_params.at(kSampleKey).distortion_coefficients.size(), 8u);
    // The first term is now 0.016, not 0.012: the entry follows the new table although the profile
    // kept the old one.
    EXPECT_NEAR(md.lens_params.at(kSampleKey).distortion_coefficients[0], 0.016, 1e-12);
}

}  // namespace
