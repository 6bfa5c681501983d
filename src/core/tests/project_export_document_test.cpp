// What the project export writes, member by member, and how it fails.
#include "project_export_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/export_pvt.hpp"
#include "vbase/failure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace project_export_test {
namespace {

using vantorix_core::project::export_project_data;
using vbase::Json;
using Keys = std::vector<std::string>;

// Pins down the text that export_project_data makes from a CoreManager: which members appear, in
// which order, with which derived values, and how bad input ends. Tests build a manager, change it
// under its write locks, export it and compare the parsed document with literals or with these key
// lists. The lists hold the order of writing, so moving a member fails a test just as dropping one
// does. Failures come in two kinds: an error result for text that cannot be written, and an
// InternalFailure exception for a smoothing algorithm that breaks its contract.
const Keys kTopLevelKeys = {"title",
                            "version",
                            "app_version",
                            "videofile",
                            "calibration_data",
                            "date",
                            "image_sequence_start",
                            "image_sequence_fps",
                            "background_color",
                            "background_mode",
                            "background_margin",
                            "background_margin_feather",
                            "light_refraction_coefficient",
                            "video_info",
                            "stabilization",
                            "gyro_source",
                            "offsets",
                            "keyframes",
                            "trim_ranges_ms"};
// A setting without a value keeps its member here: a new manager writes fps_scale and created_at
// as null, so the list holds for fresh and populated managers alike.
const Keys kVideoInfoKeys = {"width",       "height",    "rotation", "num_frames",      "fps",
                             "duration_ms", "fps_scale", "vfr_fps",  "vfr_duration_ms", "created_at"};
// use_gravity_vectors and horizon_lock_integration_method are state of the gyro source, and the
// horizon lock belongs to the smoothing state, yet all of them are written in this object.
const Keys kStabilizationKeys = {"fov",
                                 "method",
                                 "smoothing_params",
                                 "frame_readout_time",
                                 "frame_readout_direction",
                                 "adaptive_zoom_window",
                                 "adaptive_zoom_center_offset",
                                 "adaptive_zoom_method",
                                 "additional_rotation",
                                 "additional_translation",
                                 "lens_correction_amount",
                                 "horizon_lock_amount",
                                 "horizon_lock_roll",
                                 "use_gravity_vectors",
                                 "horizon_lock_integration_method",
                                 "video_speed",
                                 "video_speed_affects_smoothing",
                                 "video_speed_affects_zooming",
                                 "video_speed_affects_zooming_limit",
                                 "max_zoom",
                                 "max_zoom_iterations",
                                 "frame_offset"};
// The sync offsets also live in the gyro source but are written at the top level, so they are
// missing from this list on purpose.
const Keys kGyroSourceKeys = {"filepath",     "lpf",
                              "mf",           "rotation",
                              "acc_rotation", "imu_orientation",
                              "gyro_bias",    "integration_method",
                              "sample_index", "detected_source",
                              "file_metadata"};
// Members that the lens profile's own serialize() may give but calibration_data must not have. A
// member added to the profile is expected in the project unless it is also named here.
const Keys kStrippedLensKeys = {"filename", "path_to_file", "optimal_fov",          "is_copy",
                                "rating",   "checksum",     "parsed_interpolations"};

// A failed export is reported here and gives a null document, so the calling test goes on and its
// later checks may fail as a consequence.
Json exported(const CoreManager& m) {
    const auto text = export_project_data(m);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    return text ? parse(*text) : Json();
}

// Decodes the record from the string in which the project embeds it. After a failed decoding the
// result is a default record, which is just what the fresh manager's test expects, so the
// EXPECT_TRUE inside is what makes such a failure visible there.
vantorix_core::TelemetryFileMetadata embedded_record(const Json& doc) {
    const auto record =
        vantorix_core::gyro_source::decode_file_metadata(doc["gyro_source"]["file_metadata"].get<std::string>());
    EXPECT_TRUE(record) << record.error().message;
    return record ? *record : vantorix_core::TelemetryFileMetadata{};
}

TEST(ProjectExport, FreshManagerWritesEveryMemberInOrder) {
    const CoreManager m;
    const auto text = export_project_data(m);
    ASSERT_TRUE(text);
    // Checked on the raw text, because parsing would lose the two-space indent and the line
    // breaks.
    EXPECT_TRUE(text->starts_with("{\n  \"title\": \"Vantorix data file\",\n  \"version\": 3,\n"));
    // The text ends with the closing brace, without a newline after it.
    EXPECT_EQ(text->back(), '}');

    const Json doc = parse(*text);
    EXPECT_EQ(keys_of(doc), kTopLevelKeys);
    EXPECT_EQ(keys_of(doc["video_info"]), kVideoInfoKeys);
    EXPECT_EQ(keys_of(doc["stabilization"]), kStabilizationKeys);
    // A record without any data still has its compact form.
    EXPECT_EQ(keys_of(doc["gyro_source"]), kGyroSourceKeys);
    EXPECT_EQ(embedded_record(doc), vantorix_core::TelemetryFileMetadata{});

    // The type needs its own check: a number comparison with 3 would also accept 3.0.
    EXPECT_TRUE(doc["version"].is_number_integer());
    EXPECT_EQ(doc["version"], 3);
    EXPECT_EQ(doc["app_version"], "1.6.2");
    EXPECT_EQ(doc["videofile"], "");
    EXPECT_TRUE(doc["video_info"]["created_at"].is_null());
    EXPECT_TRUE(doc["video_info"]["fps_scale"].is_null());
    EXPECT_EQ(doc["offsets"], Json::object());
    EXPECT_EQ(doc["keyframes"], Json::object());
    EXPECT_EQ(doc["trim_ranges_ms"], Json::array());
    EXPECT_EQ(doc["stabilization"]["method"], "Default");
    EXPECT_EQ(doc["gyro_source"]["detected_source"], nullptr);
    // The algorithm describes more about a parameter than this; the project keeps the name and the
    // value, in that order.
    for (const Json& param : doc["stabilization"]["smoothing_params"]) {
        EXPECT_EQ(keys_of(param), (Keys{"name", "value"}));
    }
    // Only the shape is checked here, since the day depends on when the test runs. The value is
    // compared with local_date_text in a later test.
    EXPECT_TRUE(std::regex_match(doc["date"].get<std::string>(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

TEST(ProjectExport, PopulatedManager) {
    CoreManager m;
    populate(m);
    const Json doc = exported(m);
    EXPECT_EQ(keys_of(doc), kTopLevelKeys);

    // The lens members of the profile file and the database are left out; the rest keep
    // their order.
    Keys lens_keys = keys_of(m.lens->read()->serialize());
    // Filtering the profile's own key list, instead of spelling out the result, keeps its order
    // and makes the next comparison cover both omissions and order.
    std::erase_if(lens_keys, [](const std::string& k) {
        return std::ranges::find(kStrippedLensKeys, k) != kStrippedLensKeys.end();
    });
    EXPECT_EQ(keys_of(doc["calibration_data"]), lens_keys);
    EXPECT_EQ(doc["calibration_data"]["name"], "Test lens");
    EXPECT_EQ(lens_keys.back(), "global_shutter");

    EXPECT_EQ(doc["videofile"], "file:///clips/take%201.mp4");
    EXPECT_EQ(doc["image_sequence_start"], 7);
    // The text has to carry the short form 0.1. A float 0.1 widened to double would read back as
    // 0.10000000149011612 and not be equal.
    EXPECT_EQ(doc["background_color"], Json::array({0.1, 0.2, 0.3, 1.0}));
    EXPECT_TRUE(doc["background_mode"].is_number_integer());

    const Json& video = doc["video_info"];
    EXPECT_EQ(video["fps_scale"], 0.5);
    // The rate is multiplied by the scale and the duration divided by it: at 0.5, a clip of 10010
    // ms lasts 20020 ms.
    EXPECT_EQ(video["vfr_fps"], 29.97 * 0.5);
    EXPECT_EQ(video["vfr_duration_ms"], 20020.0);
    EXPECT_EQ(video["created_at"], 1700000000);

    const Json& stab = doc["stabilization"];
    EXPECT_EQ(stab["method"], "Plain 3D");
    EXPECT_EQ(stab["smoothing_params"],
              Json::parse(R"([{"name":"time_constant","value":0.6},{"name":"trim_range_only","value":1.0}])"));
    EXPECT_EQ(stab["frame_readout_direction"], "LeftToRight");
    EXPECT_EQ(stab["horizon_lock_amount"], 80.0);
    EXPECT_EQ(stab["horizon_lock_roll"], 5.0);
    EXPECT_EQ(stab["use_gravity_vectors"], true);
    EXPECT_EQ(stab["horizon_lock_integration_method"], 1);
    EXPECT_EQ(stab["frame_offset"], -2);

    const Json& gyro = doc["gyro_source"];
    EXPECT_EQ(keys_of(gyro), kGyroSourceKeys);
    EXPECT_EQ(gyro["rotation"], Json::array({10.0, 20.0, 0.0}));
    // A missing rotation is written as null, so the member keeps its place in the key list checked
    // above.
    EXPECT_TRUE(gyro["acc_rotation"].is_null());
    EXPECT_EQ(gyro["imu_orientation"], "yXZ");
    EXPECT_EQ(gyro["gyro_bias"], Json::array({0.01, -0.02, 0.03}));
    EXPECT_EQ(gyro["sample_index"], 1);
    EXPECT_EQ(gyro["detected_source"], "Test camera");
    EXPECT_EQ(embedded_record(doc), populated_record());

    // Ascending timestamps, negative ones first.
    EXPECT_EQ(keys_of(doc["offsets"]), (Keys{"-5000", "0", "1000000"}));
    EXPECT_EQ(doc["offsets"]["1000000"], 14.25);
    // Kinds in their list order, timestamps ascending, members id, value, easing.
    EXPECT_EQ(keys_of(doc["keyframes"]), (Keys{"Fov", "VideoSpeed"}));
    EXPECT_EQ(keys_of(doc["keyframes"]["Fov"]), (Keys{"-40000", "500000"}));
    EXPECT_EQ(doc["keyframes"]["VideoSpeed"]["100000"], Json::parse(R"({"id":3,"value":0.5,"easing":"EaseOut"})"));

    // Trim ranges are kept as fractions and written in milliseconds of the unscaled duration: of
    // 10010 ms, 0.125 gives 1251.25 and 0.875 gives 8758.75. The speed scale of 0.5 plays no part.
    EXPECT_EQ(doc["trim_ranges_ms"], Json::parse("[[1251.25, 3753.75], [5005.0, 8758.75]]"));
}

// One setting changed from a new manager, and the members that show it.
struct ValueCase {
    const char* name;
    std::function<void(CoreManager&)> setup;
    // Json() and std::nullopt differ: the first wants the member present with the value null, the
    // second wants no such member at all.
    std::vector<std::pair<const char*, std::optional<Json>>> expected;  // JSON pointer -> value; none: absent
};

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ProjectExport, DerivedAndMissingValues) {
    // The first case shows that a disabled horizon lock loses its amount, 80 becoming 0, while its
    // roll of 7 is still written.
    const ValueCase cases[] = {
        {"horizon_lock_off_writes_amount_0",
         [](CoreManager& m) { m.smoothing->write()->horizon_lock = {.amount = 80.0, .roll = 7.0, .enabled = false}; },
         {{"/stabilization/horizon_lock_amount", 0.0}, {"/stabilization/horizon_lock_roll", 7.0}}},
        {"frame_rate_scale",
         [](CoreManager& m) {
             // The guard holds the write lock until the lambda returns. It must be gone before the
             // export starts, which waits for the same lock.
             auto p = m.params->write();
             p->fps = 30.0;
             p->duration_ms = 900.0;
             // With scale 2, 30 fps becomes 60 and 900 ms becomes 450.
             p->fps_scale = 2.0;
         },
         {{"/video_info/fps_scale", 2.0}, {"/video_info/vfr_fps", 60.0}, {"/video_info/vfr_duration_ms", 450.0}}},
        {"no_frame_rate_scale",
         [](CoreManager& m) {
             // Without a scale the vfr members are still written and repeat the plain rate and
             // duration.
             auto p = m.params->write();
             p->fps = 30.0;
             p->duration_ms = 900.0;
         },
         {{"/video_info/fps_scale", Json()}, {"/video_info/vfr_fps", 30.0}, {"/video_info/vfr_duration_ms", 900.0}}},
        {"trim_range_in_milliseconds",
         [](CoreManager& m) {
             auto p = m.params->write();
             p->duration_ms = 800.0;
             // Fractions of the duration: 0.25 * 800 = 200 ms and 0.5 * 800 = 400 ms.
             p->trim_ranges = {{0.25, 0.5}};
         },
         {{"/trim_ranges_ms", Json::parse("[[200.0, 400.0]]")}}},
        {"nan_zoom_limit",
         [](CoreManager& m) { m.params->write()->max_zoom = kNan; },
         {{"/stabilization/max_zoom", Json()}}},
        {"no_zoom_limit",
         [](CoreManager& m) { m.params->write()->max_zoom.reset(); },
         {{"/stabilization/max_zoom", Json()}}},
        {"non_finite_floats_are_null",
         [](CoreManager& m) {
             auto p = m.params->write();
             p->fov = kNan;
             // A single bad component becomes null in its place; the array keeps its length and
             // the finite neighbours their values.
             p->additional_rotation = {1.0, std::numeric_limits<double>::infinity(), 3.0};
             p->background_color = {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f};
             // The gyro source is locked while the parameters are still held, which is the order
             // that the core's locks follow. The offset with the NaN value keeps its timestamp as
             // a key.
             m.gyro->write()->offsets = {{0, kNan}};
         },
         {{"/stabilization/fov", Json()},
          {"/stabilization/additional_rotation", Json::parse("[1.0, null, 3.0]")},
          {"/background_color", Json::parse("[0.5, null, 0.0, 1.0]")},
          {"/offsets", Json::parse(R"({"0": null})")}}},
        {"empty_keyframe_series_is_no_member",
         [](CoreManager& m) {
             auto k = m.keyframes->write();
             // operator[] creates an empty series for this kind. The expected value is the whole
             // keyframes object, so a "Fov" member with nothing in it would fail the case.
             k->keyframes[KeyframeType::Fov];
             k->keyframes[KeyframeType::VideoSpeed][0] = Keyframe{.id = 9, .value = 2.0, .easing = Easing::EaseIn};
         },
         {{"/keyframes", Json::parse(R"({"VideoSpeed": {"0": {"id": 9, "value": 2.0, "easing": "EaseIn"}}})")}}},
        {"lens_file_members_left_out",
         [](CoreManager& m) {
             auto lens = m.lens->write();
             // These get values of their own, so that their absence cannot be put down to being
             // unset; the name shows that the rest of the profile is still written.
             lens->path_to_file = "/profiles/x.json";
             lens->checksum = "ab";
             lens->rating = 2.0;
             lens->name = "kept";
         },
         {{"/calibration_data/checksum", std::nullopt},
          {"/calibration_data/path_to_file", std::nullopt},
          {"/calibration_data/rating", std::nullopt},
          {"/calibration_data/optimal_fov", std::nullopt},
          {"/calibration_data/is_copy", std::nullopt},
          {"/calibration_data/name", "kept"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        c.setup(m);
        const Json doc = exported(m);
        for (const auto& [pointer, value] : c.expected) {
            const Json::json_pointer p(pointer);
            if (!value) {
                EXPECT_FALSE(doc.contains(p)) << pointer;
                continue;
            }
            // Has to stop before the lookup below, which needs an existing member in a const
            // document. It leaves the whole test, so the cases after a missing member do not run.
            ASSERT_TRUE(doc.contains(p)) << pointer;
            EXPECT_EQ(doc[p], *value) << pointer;
        }
    }
}

// A smoothing algorithm that describes its parameters as the test says.
class DescribedAlgorithm : public vantorix_core::smoothing::SmoothingAlgorithm {
public:
    // The description is taken as it is, malformed or not, since the malformed ones are what the
    // test below is about.
    explicit DescribedAlgorithm(Json description) : description_(std::move(description)) {}
    std::unique_ptr<SmoothingAlgorithm> clone_box() const override {
        return std::make_unique<DescribedAlgorithm>(*this);
    }
    std::string name() const override { return "Described"; }
    // The export's input for smoothing_params. set_parameter ignores its arguments, so this stays
    // what the constructor got.
    Json parameters_json() const override { return description_; }
    Json status_json() const override { return Json::array(); }
    void set_parameter(std::string_view, double) override {}
    double get_parameter(std::string_view) const override { return 0.0; }
    std::uint64_t checksum() const override { return 0; }
    // Hands the orientations back unchanged; the tests look at the description, not at any
    // smoothing.
    vantorix_core::OrientationMap smooth(const vantorix_core::OrientationMap& o, double,
                                         const vantorix_core::stabilization::ComputeParams&) const override {
        return o;
    }

private:
    Json description_;
};

TEST(ProjectExport, SmoothingParametersKeepOnlyNameAndValue) {
    // In the first case the second parameter lists its value before its name and comes out name
    // first. A null value counts as present, whereas an object without the member breaks the
    // contract.
    const struct {
        const char* name;
        const char* description;
        const char* written;  // nullptr: a broken invariant
    } cases[] = {
        {"full_descriptions",
         R"([{"name":"smoothness","description":"Smoothness","type":"Slider","from":0.01,"to":3.0,"value":0.5,"default":0.5,"unit":"s"},
             {"value":1,"advanced":true,"name":"per_axis"}])",
         R"([{"name":"smoothness","value":0.5},{"name":"per_axis","value":1}])"},
        {"elements_that_are_no_objects_stay", R"([3, "x", {"name":"a","value":null}])",
         R"([3, "x", {"name":"a","value":null}])"},
        {"description_that_is_no_array_stays", R"({"name":"a"})", R"({"name":"a"})"},
        {"no_parameters", "[]", "[]"},
        {"missing_value", R"([{"name":"a"}])", nullptr},
        {"missing_name", R"([{"value":1.0}])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        // Replaces the algorithm that a new manager has selected, which is why the project then
        // names "Described" as its method. In another slot the description would not reach the
        // export.
        m.smoothing->write()->algorithms[1] = std::make_unique<DescribedAlgorithm>(Json::parse(c.description));
        if (c.written == nullptr) {
            // The broken description is a programming error and so is thrown, not returned as an
            // error result.
            EXPECT_THROW((void)export_project_data(m), vbase::InternalFailure);
            continue;
        }
        const Json doc = exported(m);
        EXPECT_EQ(doc["stabilization"]["method"], "Described");
        EXPECT_EQ(doc["stabilization"]["smoothing_params"], Json::parse(c.written));
    }
}

TEST(ProjectExport, TextThatIsNotUtf8IsAJsonError) {
    CoreManager m;
    // The byte 0xFF occurs in no valid UTF-8 text. The hex escape ends at the dot; a following hex
    // digit would be read as part of it.
    m.input->write()->video_url = "file:///clips/\xff.mp4";
    const auto text = export_project_data(m);
    ASSERT_FALSE(text);
    // Bad text in a setting is an ordinary failure, so it arrives as an error value and not as an
    // exception.
    ASSERT_TRUE(std::holds_alternative<vantorix_core::CoreError::JSONError>(text.error().value));
    EXPECT_TRUE(text.error().to_string().starts_with("JSON error ")) << text.error().to_string();
    EXPECT_NE(text.error().to_string().find("UTF-8"), std::string::npos);
}

TEST(ProjectExport, UnchangedManagerGivesTheSameText) {
    CoreManager m;
    populate(m);
    const auto first = export_project_data(m);
    const auto second = export_project_data(m);
    ASSERT_TRUE(first && second);
    // Unless midnight passed between the two.
    if (parse(*first)["date"] == parse(*second)["date"]) {
        EXPECT_EQ(*first, *second);
    }
    EXPECT_EQ(parse(*first)["date"], vantorix_core::project::detail::local_date_text(std::time(nullptr)));
}

// The date is the local one, not UTC's.
TEST(ProjectExport, DateInLocalTime) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because the setenv calls below may overwrite or free the string that getenv
    // points to.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    // 2024-02-29 23:30:00 UTC.
    constexpr std::time_t kInstant = 1709249400;
    // POSIX TZ offsets are what is added to local time to get UTC, so a minus sign means east. At
    // 23:30 UTC, half an hour east is exactly midnight and already the next day.
    const struct {
        const char* tz;
        const char* date;
    } cases[] = {
        {"UTC0", "2024-02-29"},
        {"<+14>-14", "2024-03-01"},  // fourteen hours east
        {"<-11>11", "2024-02-29"},
        {"<+0030>-0:30", "2024-03-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // The C library need not look at a changed TZ before a conversion unless tzset is called.
        tzset();
        // EXPECT and not ASSERT: leaving the test here would skip restoring the time zone at its
        // end.
        EXPECT_EQ(vantorix_core::project::detail::local_date_text(kInstant), c.date);
    }
    // Local midnight, eleven hours behind UTC.
    setenv("TZ", "<-11>11", 1);
    tzset();
    // 45000 s is 12.5 hours, so this is 11:00 UTC and 00:00 local time on the 29th; one second
    // less falls on the 28th.
    EXPECT_EQ(vantorix_core::project::detail::local_date_text(kInstant - 45000), "2024-02-29");
    EXPECT_EQ(vantorix_core::project::detail::local_date_text(kInstant - 45000 - 1), "2024-02-28");
    if (previous) {
        setenv("TZ", previous->c_str(), 1);
    } else {
        // A variable that was unset must be removed again, since an empty TZ does not mean the
        // same as none.
        unsetenv("TZ");
    }
    // Makes the restored zone take effect for tests that run later in this process.
    tzset();
}

}  // namespace
}  // namespace project_export_test
