// The stabilization and output settings of a project.
#include "project_import_support.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace project_test {
namespace {

using vantorix_core::ReadoutDirection;
using vantorix_core::StabilizationParams;
using vantorix_core::smoothing::Smoothing;

// One document fragment and the check to run on what it left in the manager.
struct StabilizationCase {
    // Becomes part of the test name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Only the value of the "stabilization" key, not a whole document. That lets a case put an
    // array where an object is expected.
    const char* stabilization;
    // Runs on the manager after the import; the manager starts at its defaults but for a
    // readout time of 3 ms.
    std::function<void(const StabilizationParams&, const Smoothing&)> check;
};

void PrintTo(const StabilizationCase& c, std::ostream* os) { *os << c.name; }

// The plain tests further down share this suite name but not this fixture: they take no parameter,
// and each builds its own manager.
class Stabilization : public ::testing::TestWithParam<StabilizationCase> {};

// Each case gets a new manager, so a value that the import refuses shows up as the default. For
// example, max_zoom_iterations takes 100, but -2 and 9223372036854775807 both leave 5: a value out
// of range is dropped, not clamped to the nearest limit.
TEST_P(Stabilization, ReadsEachKeyByItsOwnTest) {
    CoreManager m;
    // Has to come before the import. The positive time gives horizontal_rs a sign to work from
    // when the document names no readout time, and the handle is a temporary that is gone before
    // import_text runs.
    m.params->write()->frame_readout_time = 3.0;
    import_text(m, std::string(R"({"stabilization": )") + GetParam().stabilization + "}");
    // Both read handles live until the end of this full expression, so the references passed to
    // the check stay valid while it runs.
    GetParam().check(*m.params->read(), *m.smoothing->read());
}

using P = StabilizationParams;
using S = Smoothing;
using D = ReadoutDirection;

// The direction cases set a readout time of -1 to tell "ignored" from "replaced". The negative
// time alone gives BottomToTop. The float 2.0 is not an index, so BottomToTop stays; index 7 and
// the misspelt "lefttoright" are taken as a direction but match none, and give TopToBottom. A true
// horizontal_rs overrides even a named direction and picks the side by the sign of the time: 3 ms
// held gives LeftToRight, -20.5 gives RightToLeft. A false one leaves the named direction alone.
INSTANTIATE_TEST_SUITE_P(
    Keys, Stabilization,
    ::testing::Values(
        StabilizationCase{"not_an_object", R"(["fov", 2])",
                          [](const P& p, const S&) {
                              // Comparing the whole struct with the defaults plus the 3 ms catches
                              // any field the import touches by mistake, not just fov.
                              P expected;
                              expected.frame_readout_time = 3.0;
                              EXPECT_EQ(p, expected);
                          }},
        StabilizationCase{"fov_integer", R"({"fov": 2})", [](const P& p, const S&) { EXPECT_EQ(p.fov, 2.0); }},
        StabilizationCase{"fov_text", R"({"fov": "2"})", [](const P& p, const S&) { EXPECT_EQ(p.fov, 1.0); }},
        StabilizationCase{"negative_readout_time", R"({"frame_readout_time": -20.5})",
                          [](const P& p, const S&) {
                              // The time keeps its sign in the parameters; the direction is
                              // derived from it as well, since this document has no direction key.
                              EXPECT_EQ(p.frame_readout_time, -20.5);
                              EXPECT_EQ(p.frame_readout_direction, D::BottomToTop);
                          }},
        StabilizationCase{"negative_readout_time_horizontal", R"({"frame_readout_time": -20.5, "horizontal_rs": true})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::RightToLeft); }},
        StabilizationCase{"positive_readout_time_horizontal", R"({"frame_readout_time": 20.5, "horizontal_rs": true})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::LeftToRight); }},
        // The readout time the manager held decides when the document has none.
        StabilizationCase{"horizontal_with_held_time", R"({"horizontal_rs": true, "frame_readout_direction": "TopToBottom"})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::LeftToRight); }},
        StabilizationCase{"horizontal_false_changes_nothing",
                          R"({"frame_readout_direction": "LeftToRight", "horizontal_rs": false})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::LeftToRight); }},
        StabilizationCase{"direction_index", R"({"frame_readout_direction": 2})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::LeftToRight); }},
        StabilizationCase{"direction_index_out_of_range", R"({"frame_readout_time": -1, "frame_readout_direction": 7})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::TopToBottom); }},
        StabilizationCase{"direction_float", R"({"frame_readout_time": -1, "frame_readout_direction": 2.0})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::BottomToTop); }},
        StabilizationCase{"direction_other_case", R"({"frame_readout_time": -1, "frame_readout_direction": "lefttoright"})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::TopToBottom); }},
        StabilizationCase{"direction_name", R"({"frame_readout_direction": "RightToLeft"})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_readout_direction, D::RightToLeft); }},
        StabilizationCase{"frame_offset", R"({"frame_offset": -3})", [](const P& p, const S&) { EXPECT_EQ(p.frame_offset, -3); }},
        StabilizationCase{"frame_offset_fraction", R"({"frame_offset": 3.5})",
                          [](const P& p, const S&) { EXPECT_EQ(p.frame_offset, 0); }},
        StabilizationCase{"max_zoom_set", R"({"max_zoom": 150})", [](const P& p, const S&) { EXPECT_EQ(p.max_zoom, 150.0); }},
        StabilizationCase{"max_zoom_null_keeps", R"({"max_zoom": null})",
                          [](const P& p, const S&) { EXPECT_EQ(p.max_zoom, 130.0); }},
        StabilizationCase{"max_zoom_iterations", R"({"max_zoom_iterations": 9})",
                          [](const P& p, const S&) { EXPECT_EQ(p.max_zoom_iterations, 9u); }},
        StabilizationCase{"max_zoom_iterations_negative", R"({"max_zoom_iterations": -2})",
                          [](const P& p, const S&) { EXPECT_EQ(p.max_zoom_iterations, 5u); }},
        StabilizationCase{"max_zoom_iterations_at_most_100", R"({"max_zoom_iterations": 100})",
                          [](const P& p, const S&) { EXPECT_EQ(p.max_zoom_iterations, 100u); }},
        // Each one smooths the clip again; a limit that cannot be met runs them all.
        StabilizationCase{"max_zoom_iterations_beyond_100", R"({"max_zoom_iterations": 9223372036854775807})",
                          [](const P& p, const S&) { EXPECT_EQ(p.max_zoom_iterations, 5u); }},
        StabilizationCase{"plain_numbers_and_flags",
                          R"({"adaptive_zoom_window": 2.5, "lens_correction_amount": 0.5, "video_speed": 2,
                              "video_speed_affects_smoothing": false, "video_speed_affects_zooming": false,
                              "video_speed_affects_zooming_limit": false, "adaptive_zoom_method": 0})",
                          [](const P& p, const S&) {
                              EXPECT_EQ(p.adaptive_zoom_window, 2.5);
                              EXPECT_EQ(p.lens_correction_amount, 0.5);
                              EXPECT_EQ(p.video_speed, 2.0);
                              EXPECT_FALSE(p.video_speed_affects_smoothing);
                              EXPECT_FALSE(p.video_speed_affects_zooming);
                              EXPECT_FALSE(p.video_speed_affects_zooming_limit);
                              // Integer 0 is accepted here, while the next case shows that 0.0 is
                              // not.
                              EXPECT_EQ(p.adaptive_zoom_method, 0);
                          }},
        StabilizationCase{"flags_of_other_types", R"({"video_speed_affects_smoothing": 0, "adaptive_zoom_method": 0.0})",
                          [](const P& p, const S&) {
                              // Neither value has the right kind: 0 does not count as false, and
                              // 0.0 does not count as an integer. Both settings therefore keep
                              // their defaults, true and 1.
                              EXPECT_TRUE(p.video_speed_affects_smoothing);
                              EXPECT_EQ(p.adaptive_zoom_method, 1);
                          }},
        StabilizationCase{"center_offset_short", R"({"adaptive_zoom_center_offset": [0.1]})",
                          [](const P& p, const S&) { EXPECT_EQ(p.adaptive_zoom_center_offset, (std::pair{0.1, 0.0})); }},
        StabilizationCase{"center_offset_text_element", R"({"adaptive_zoom_center_offset": ["a", 0.2]})",
                          [](const P& p, const S&) { EXPECT_EQ(p.adaptive_zoom_center_offset, (std::pair{0.0, 0.2})); }},
        StabilizationCase{"rotation_long_and_translation_short",
                          R"({"additional_rotation": [10, 20, 30, 40], "additional_translation": [10]})",
                          [](const P& p, const S&) {
                              // The fourth element is ignored and does not make the list invalid.
                              EXPECT_EQ(p.additional_rotation, (std::array<double, 3>{10, 20, 30}));
                              // A short list is still used: the one element given is applied, and
                              // the other two axes read 0.
                              EXPECT_EQ(p.additional_translation, (std::array<double, 3>{10, 0, 0}));
                          }},
        StabilizationCase{"method_exact", R"({"method": "Plain 3D"})",
                          [](const P&, const S& s) { EXPECT_EQ(s.current_id, 2u); }},
        StabilizationCase{"method_other_case", R"({"method": "plain 3D"})",
                          [](const P&, const S& s) { EXPECT_EQ(s.current_id, 1u); }},
        StabilizationCase{"method_first", R"({"method": "No smoothing"})",
                          [](const P&, const S& s) { EXPECT_EQ(s.current_id, 0u); }},
        StabilizationCase{"params_to_the_selected_method",
                          R"({"method": "Plain 3D", "smoothing_params": [{"name": "time_constant", "value": 0.7},
                              {"name": "per_axis", "value": true}, {"value": 1}, 5]})",
                          [](const P&, const S& s) {
                              // The parameters must reach the algorithm that "method" names, so
                              // the selection has to be made before they are applied. The entry
                              // without a name and the bare 5 at the end of the list must not stop
                              // the import.
                              EXPECT_EQ(s.current().name(), "Plain 3D");
                              EXPECT_EQ(s.current().get_parameter("time_constant"), 0.7);
                          }},
        StabilizationCase{"horizon_lock_off", R"({"horizon_lock_amount": 0, "horizon_lock_roll": 5})",
                          [](const P&, const S& s) {
                              // Amount and roll are stored even when the lock is off; an amount of
                              // 0 is what leaves it disabled.
                              EXPECT_EQ(s.horizon_lock.amount, 0.0);
                              EXPECT_EQ(s.horizon_lock.roll, 5.0);
                              EXPECT_FALSE(s.horizon_lock.enabled);
                          }},
        StabilizationCase{"horizon_lock_on", R"({"horizon_lock_amount": 50, "horizon_lock_roll": -2.5})",
                          [](const P&, const S& s) {
                              EXPECT_EQ(s.horizon_lock.amount, 50.0);
                              EXPECT_EQ(s.horizon_lock.roll, -2.5);
                              EXPECT_TRUE(s.horizon_lock.enabled);
                          }},
        StabilizationCase{"horizon_lock_without_roll", R"({"horizon_lock_amount": 50})",
                          [](const P&, const S& s) {
                              // The amount is only applied together with a roll. With the roll
                              // missing, the 50 is dropped and the amount stays at 100.
                              EXPECT_EQ(s.horizon_lock.amount, 100.0);
                              EXPECT_FALSE(s.horizon_lock.enabled);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stabilization, SmoothingParamsWithoutMethodGoToTheSelectedAlgorithm) {
    CoreManager m;
    // Selects "Plain 3D" by its index before the import. It differs from index 1, which a new
    // manager has selected, so a selection that the import reset would be noticed.
    m.smoothing->write()->set_current(2);
    import_text(m, R"({"stabilization": {"smoothing_params": [{"name": "time_constant", "value": 1.25}]}})");
    EXPECT_EQ(m.smoothing->read()->current_id, 2u);
    EXPECT_EQ(m.smoothing->read()->current().get_parameter("time_constant"), 1.25);
}

TEST(Stabilization, AnUnknownParameterNameIsReportedByTheAlgorithmAndTheRestApplies) {
    CoreManager m;
    // Must exist before the import, or the error would be logged with nothing there to catch it.
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    import_text(m, R"({"stabilization": {"method": "Default", "smoothing_params": [{"name": "wobble", "value": 1},
                       {"name": "smoothness", "value": 0.8}]}})");
    // Exactly one message: the name is reported, and not repeated by a later step.
    EXPECT_EQ(capture.find("Invalid parameter name: wobble").size(), 1u);
    EXPECT_EQ(m.smoothing->read()->current().get_parameter("smoothness"), 0.8);
}

// The three imports run on the same manager, and each expectation builds on what the import before
// it left.
TEST(Stabilization, IntegrationSettingsOfTheGyroSource) {
    CoreManager m;
    import_text(m, R"({"stabilization": {"use_gravity_vectors": true, "horizon_lock_integration_method": 4}})");
    EXPECT_TRUE(m.gyro->read()->use_gravity_vectors);
    EXPECT_EQ(m.gyro->read()->horizon_lock_integration_method, 4);
    // A number is not a flag and 2.0 is not an integer, so both settings keep the values of the
    // first import.
    import_text(m, R"({"stabilization": {"use_gravity_vectors": 0, "horizon_lock_integration_method": 2.0}})");
    EXPECT_TRUE(m.gyro->read()->use_gravity_vectors);
    EXPECT_EQ(m.gyro->read()->horizon_lock_integration_method, 4);
    // 4294967298 is 2^32 + 2, so narrowing to 32 bits leaves 2. That differs from the 4 held
    // before, which shows that the value was really taken.
    import_text(m, R"({"stabilization": {"horizon_lock_integration_method": 4294967298}})");
    EXPECT_EQ(m.gyro->read()->horizon_lock_integration_method, 2);
}

// The check is on the document that the import returns, not on the manager. Comparing the whole
// object shows that fov survives and that no other key is added.
TEST(Stabilization, ZoomValuesOfTheDesktopApplicationAreDropped) {
    CoreManager m;
    const Imported imported = import_text(m, R"({"stabilization": {"fov": 1.1, "adaptive_zoom_fovs": [1, 2, 3]}})");
    EXPECT_EQ(imported.document["stabilization"], (Json{{"fov", 1.1}}));
}

// One complete document and the three results it must leave: the processing size, the remembered
// size request and the interpolation.
struct OutputCase {
    const char* name;
    const char* document;
    // A size of 0 by 0 means that the import did not set one. The test fills in only the video
    // size, so the output size starts out empty.
    std::pair<std::uint64_t, std::uint64_t> output;  // the processing size afterwards
    // Filled only for documents without a "videofile" that give both sizes as integers; with a
    // video file the size is applied and no request is kept.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> preset_size;
    vantorix_core::stabilization::InterpolationKind interpolation;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class Output : public ::testing::TestWithParam<OutputCase> {};

// The manager is given a video of 1920 by 1080 first, because the expected sizes are worked out
// from it.
TEST_P(Output, SizeAndInterpolation) {
    const OutputCase& c = GetParam();
    CoreManager m;
    {
        // The write handle ends with this block, before the import works on the same parameters.
        auto p = m.params->write();
        p->video_width = 1920;
        p->video_height = 1080;
    }
    import_text(m, c.document);
    // Copies the parameters, so no handle on them is held while the input and the stabilization
    // are read.
    const auto p = *m.params->read();
    EXPECT_EQ(std::pair(p.output_width, p.output_height), c.output);
    EXPECT_EQ(m.input->read()->requested_output_size, c.preset_size);
    EXPECT_EQ(m.stabilization->read()->interpolation, c.interpolation);
}

using K = vantorix_core::stabilization::InterpolationKind;
using Size = std::pair<std::uint64_t, std::uint64_t>;

// Only the ratio of the requested size counts. 1000 by 1000 is square, and the largest square in
// the video is 1080 by 1080. 540 by 960 at full height needs 1080 * 540 / 960 = 607.5, expected as
// 608. The width 1e3 is a float and is not read, and the height alone makes no request. A width of
// 0 is remembered as 0 by 720 but leaves the processing size untouched. Interpolation must be text
// inside "output": the number 3 and the top-level key both leave Bilinear.
INSTANTIATE_TEST_SUITE_P(
    Cases, Output,
    ::testing::Values(
        // The size asked for is an aspect that the video is fitted into.
        OutputCase{"size_without_video_info", R"({"videofile": "/a.mp4", "output": {"output_width": 1000, "output_height": 1000}})",
                   Size{1080, 1080}, std::nullopt, K::Bilinear},
        OutputCase{"size_replaces_video_size",
                   R"({"videofile": "/a.mp4", "video_info": {"width": 1920, "height": 1080},
                       "output": {"output_width": 540, "output_height": 960}})",
                   Size{608, 1080}, std::nullopt, K::Bilinear},
        OutputCase{"preset_keeps_its_size", R"({"output": {"output_width": 1920, "output_height": 1080}})", Size{1920, 1080},
                   Size{1920, 1080}, K::Bilinear},
        OutputCase{"exponent_width_not_read", R"({"output": {"output_width": 1e3, "output_height": 720}})", Size{0, 0},
                   std::nullopt, K::Bilinear},
        OutputCase{"zero_size_skips_the_request", R"({"output": {"output_width": 0, "output_height": 720}})", Size{0, 0},
                   Size{0, 720}, K::Bilinear},
        OutputCase{"interpolation_alone", R"({"videofile": "/a.mp4", "output": {"interpolation": "Bicubic"}})", Size{0, 0},
                   std::nullopt, K::Bicubic},
        OutputCase{"interpolation_named_otherwise", R"({"output": {"interpolation": "Lanczos4"}})", Size{0, 0},
                   std::nullopt, K::Lanczos4},
        OutputCase{"interpolation_ewa", R"({"output": {"interpolation": "EWA: Catmull-Rom"}})", Size{0, 0}, std::nullopt,
                   K::CatmullRom},
        OutputCase{"interpolation_number", R"({"output": {"interpolation": 3}})", Size{0, 0}, std::nullopt, K::Bilinear},
        OutputCase{"interpolation_top_level", R"({"interpolation": "Bicubic"})", Size{0, 0}, std::nullopt, K::Bilinear},
        OutputCase{"output_not_an_object", R"({"output": [1280, 720]})", Size{0, 0}, std::nullopt, K::Bilinear}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace project_test
