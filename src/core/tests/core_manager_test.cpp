/*
 * Pins down what CoreManager's setters and requests do to the state it holds: sizes, trim ranges,
 * frame rate scale, lens stretch, checksums and stale flags, along with timestamp mapping, the
 * compute snapshot and the overlay buffer. Tests write inputs through the manager's locked parts,
 * make one call, and read the same parts back. Several first plant recognisable values, such as a
 * back end kind or a checksum, to tell a reset from state left alone. Write guards are kept to a
 * block or a single statement, so the lock is free when the manager needs it.
 */
#include "vantorix_core/core_manager.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
using Size = std::pair<std::uint64_t, std::uint64_t>;
using vantorix_core::CoreManager;
using vantorix_core::StabilizationParams;
using vantorix_core::keyframes::KeyframeType;

// Changes the video's facts alone: the output size and the rendering state stay as they were until
// a test calls set_processing_size or set_size.
void set_video(CoreManager& m, std::uint64_t w, std::uint64_t h, double rotation = 0.0) {
    auto p = m.params->write();
    p->video_width = w;
    p->video_height = h;
    p->video_rotation = rotation;
}

std::pair<std::uint64_t, std::uint64_t> output_of(const CoreManager& m) {
    const auto p = m.params->read();
    return {p->output_width, p->output_height};
}

TEST(CoreManager, NewManagerHasDefaultParts) {
    const CoreManager m;
    EXPECT_EQ(*m.params->read(), StabilizationParams{});
    EXPECT_EQ(m.smoothing->read()->current_id, 1u);
    EXPECT_EQ(m.smoothing_algorithm_names(),
              (std::vector<std::string>{"No smoothing", "Default", "Plain 3D", "Fixed camera"}));
    const auto s = m.stabilization->read();
    EXPECT_EQ(s->back_end_state.kind, st::BackEndState::Kind::None);
    EXPECT_EQ(s->back_end_state.key_hash(), 0u);
    EXPECT_TRUE(s->frame_params_cache.empty());
    EXPECT_EQ(s->interpolation, st::InterpolationKind::Bilinear);
    EXPECT_FALSE(m.smoothing_stale.is_stale());
    EXPECT_FALSE(m.camera_id->read()->has_value());
    EXPECT_FALSE(m.lens_db->read()->get("anything"));
}

struct ProcessingSizeCase {
    const char* name;
    std::uint64_t video_w, video_h;
    double rotation;
    std::uint64_t asked_w, asked_h;
    std::uint64_t out_w, out_h;
};

void PrintTo(const ProcessingSizeCase& c, std::ostream* os) { *os << c.name; }

class ProcessingSize : public ::testing::TestWithParam<ProcessingSizeCase> {};

TEST_P(ProcessingSize, FitsTheVideoIntoTheAskedAspect) {
    const auto& c = GetParam();
    CoreManager m;
    set_video(m, c.video_w, c.video_h, c.rotation);
    m.set_processing_size(c.asked_w, c.asked_h);
    EXPECT_EQ(output_of(m), std::pair(c.out_w, c.out_h));
}

// The video, with its sides swapped by a quarter turn, keeps as much of its size as the asked
// aspect allows, and sides come out even. Turned to 1080 x 1920 and asked for 1920 x 1080, it
// keeps the width, and 1080 × 1080 / 1920 = 607.5 gives 608. In the last row 320 × 240 / 65536 is
// about 1.2, which becomes 2, so a sized video never gets an empty side.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingSize,
    ::testing::Values(ProcessingSizeCase{"same", 1920, 1080, 0.0, 1920, 1080, 1920, 1080},
                      ProcessingSizeCase{"portrait_asked_portrait", 1920, 1080, -90.0, 1080, 1920, 1080, 1920},
                      ProcessingSizeCase{"portrait_asked_landscape", 1920, 1080, -90.0, 1920, 1080, 1080, 608},
                      ProcessingSizeCase{"odd_made_even", 1279, 720, 0.0, 1279, 720, 1278, 720},
                      ProcessingSizeCase{"half_turn_keeps_sides", 1920, 1080, 180.0, 1920, 1080, 1920, 1080},
                      ProcessingSizeCase{"no_video_yet", 0, 0, 0.0, 1920, 1080, 0, 0},
                      ProcessingSizeCase{"one_pixel_wide", 320, 240, 0.0, 1, 240, 2, 240},
                      ProcessingSizeCase{"a_side_fitted_to_nothing", 320, 240, 0.0, 65536, 240, 320, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreManager, SetSizeResetsTheRenderingStateOnlyWhenSized) {
    CoreManager m;
    {
        auto s = m.stabilization->write();
        s->back_end_state = {st::BackEndState::Kind::OpenCL, 99};
        s->frame_params_cache.put(5, st::FrameTransform{});
    }
    m.lens->write()->optimal_fov = 0.8;

    // A width of 0 asks for nothing, and a video of width 0 leaves the state alone.
    m.set_processing_size(0, 1080);
    // Planted after the call above, so the 7 checked below can be changed only by set_size. The
    // output size is set by hand while the video still has no width.
    m.computation_id = 7;
    m.params->write()->output_width = 1920;
    m.params->write()->output_height = 1080;
    m.set_size();
    EXPECT_EQ(m.stabilization->read()->back_end_state.kind, st::BackEndState::Kind::OpenCL);
    EXPECT_EQ(m.computation_id.load(), 7u);
    EXPECT_TRUE(m.lens->read()->optimal_fov);

    set_video(m, 3840, 2160);
    // A square fitted into 3840 x 2160 has sides of 2160: the request gives the aspect here, not
    // the pixel count.
    m.set_processing_size(1000, 1000);
    {
        const auto s = m.stabilization->read();
        EXPECT_EQ(s->back_end_state.kind, st::BackEndState::Kind::None);
        EXPECT_TRUE(s->frame_params_cache.empty());
        EXPECT_EQ(s->input_size, Size(3840, 2160));
        EXPECT_EQ(s->output_size, Size(2160, 2160));
    }
    EXPECT_FALSE(m.lens->read()->optimal_fov);
    // Only a change of id is required, not a particular new value.
    EXPECT_NE(m.computation_id.load(), 7u);

    // Asking again for the same size calls no set-up.
    m.stabilization->write()->back_end_state = {st::BackEndState::Kind::Wgpu, 5};
    m.set_processing_size(1000, 1000);
    EXPECT_EQ(m.stabilization->read()->back_end_state.kind, st::BackEndState::Kind::Wgpu);
}

TEST(CoreManager, TrimRangesOfTheWholeClipMeanNone) {
    CoreManager m;
    m.smoothing_checksum = 5;
    // One range that covers 0 to 1 makes the others pointless, so the whole list is dropped. The
    // smoothing checksum planted above must also go to 0, as invalidation leaves it.
    m.set_trim_ranges({{0.0, 1.0}, {0.2, 0.4}});
    EXPECT_TRUE(m.params->read()->trim_ranges.empty());
    EXPECT_EQ(m.smoothing_checksum.load(), 0u);
    // Just short of the end is still a real trim, so the range is stored as given.
    m.set_trim_ranges({{0.0, 0.999}});
    EXPECT_EQ(m.params->read()->trim_ranges, (std::vector<std::pair<double, double>>{{0.0, 0.999}}));
}

struct FpsCase {
    const char* name;
    double clip_fps;
    double new_fps;
    std::optional<double> scale;
    double gyro_duration;  // of a 1000 ms clip
};

void PrintTo(const FpsCase& c, std::ostream* os) { *os << c.name; }

class OverrideFps : public ::testing::TestWithParam<FpsCase> {};

TEST_P(OverrideFps, SetsTheScaleOnlyForUsableRates) {
    const auto& c = GetParam();
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = c.clip_fps;
        p->duration_ms = 1000.0;
        p->fps_scale = 3.0;  // an earlier override is never kept
    }
    m.override_fps(c.new_fps);
    EXPECT_EQ(m.params->read()->fps_scale, c.scale);
    // The test sets a duration only in params, so override_fps has to carry it to the gyro,
    // divided by the scale if there is one.
    EXPECT_DOUBLE_EQ(m.gyro->read()->duration_ms, c.gyro_duration);
    EXPECT_EQ(m.keyframes->read()->fps_scale, c.scale);
}

// Ordered comparisons with NaN are false, so a plain check for rates of 0 or less would let it
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The scale is the new rate over the clip's, and the gyro's duration is 1000 ms divided by it: 25
// / 50 = 0.5 gives 2000 ms, and 25 / 0.5 = 50 gives 20 ms. An unusable rate on either side leaves
// no scale and the plain duration.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverrideFps,
    ::testing::Values(FpsCase{"same_rate", 29.97, 29.97, std::nullopt, 1000.0},
                      FpsCase{"half_rate", 50.0, 25.0, 0.5, 2000.0},
                      FpsCase{"no_clip_rate", 0.0, 25.0, std::nullopt, 1000.0},
                      FpsCase{"nan_rate", 25.0, kNaN, std::nullopt, 1000.0},
                      FpsCase{"infinite_rate", 25.0, kInf, std::nullopt, 1000.0},
                      FpsCase{"zero_rate", 25.0, 0.0, std::nullopt, 1000.0},
                      FpsCase{"negative_rate", 25.0, -50.0, std::nullopt, 1000.0},
                      FpsCase{"no_camera_s_rate", 25.0, 1e300, std::nullopt, 1000.0},
                      // A time-lapse's frames, taken a minute apart, and one that none takes.
                      FpsCase{"time_lapse_rate", 30.0, 1.0 / 60.0, 1.0 / 1800.0, 1'800'000.0},
                      FpsCase{"below_any_time_lapse", 30.0, 1e-300, std::nullopt, 1000.0},
                      // A time-lapse clip's own rate of a frame every two seconds, played at 25.
                      FpsCase{"time_lapse_clip", 0.5, 25.0, 50.0, 20.0},
                      FpsCase{"no_video_s_rate", 1.0 / 7200.0, 25.0, std::nullopt, 1000.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreManager, MapTimestamp) {
    StabilizationParams p;
    EXPECT_EQ(p.map_timestamp(1234), 1234);
    p.timestamp_map = std::map<std::int64_t, std::int64_t>{};
    EXPECT_EQ(p.map_timestamp(1234), 1234);
    // A single point has no slope to follow, so it gives its own value for timestamps on both
    // sides. A missing or empty map leaves them unchanged.
    p.timestamp_map = std::map<std::int64_t, std::int64_t>{{0, 500}};
    EXPECT_EQ(p.map_timestamp(-7), 500);
    EXPECT_EQ(p.map_timestamp(99999), 500);
    p.timestamp_map = std::map<std::int64_t, std::int64_t>{{0, 0}, {1000, 2000}};
    EXPECT_EQ(p.map_timestamp(500), 1000);
    EXPECT_EQ(p.map_timestamp(1500), 3000);  // extrapolated along the last segment
    EXPECT_EQ(p.map_timestamp(-250), -500);
    // Two slopes, to show that the segment around the timestamp is used: 15 lies half-way along
    // the second, 1 + 0.5 × 9 = 5.5.
    p.timestamp_map = std::map<std::int64_t, std::int64_t>{{0, 0}, {10, 1}, {20, 10}};
    EXPECT_EQ(p.map_timestamp(10), 1);
    EXPECT_EQ(p.map_timestamp(15), 6);  // 5.5 rounds away from zero
    // The keys span 2^64 - 1, and even 0 minus the lowest key is 2^63, one more than a signed
    // 64-bit integer holds.
    p.timestamp_map = std::map<std::int64_t, std::int64_t>{{std::numeric_limits<std::int64_t>::min(), 0},
                                                           {std::numeric_limits<std::int64_t>::max(), 1}};
    EXPECT_EQ(p.map_timestamp(0), 1);  // half-way, without overflow in the arithmetic
}

TEST(CoreManager, DisableLensStretch) {
    struct Case {
        double h, v;
        bool scale;
        std::uint64_t width, height;
        double h_after, v_after;
    };
    // Removing a stretch sets both sides to 1.0, even one that was unset, and the video is resized
    // only when asked. The last row counts as nothing to remove, since 1.0 is no stretch and 0.005
    // is too small to count as set, so both keep their values.
    const Case cases[] = {
        {1.33, 1.0, false, 1440, 1080, 1.0, 1.0},
        {1.33, 1.0, true, 1915, 1080, 1.0, 1.0},  // round(1.33 × 1440) = 1915.2
        {1.33, 0.0, true, 1915, 1080, 1.0, 1.0},  // an unset side keeps its size
        {0.0, 0.0, true, 1440, 1080, 0.0, 0.0},   // nothing set: nothing changes
        {1.0, 0.005, true, 1440, 1080, 1.0, 0.005},
    };
    for (const Case& c : cases) {
        // The call changes both the lens and the video size, so a manager used for an earlier row
        // would spoil the next.
        CoreManager m;
        set_video(m, 1440, 1080);
        m.lens->write()->input_horizontal_stretch = c.h;
        m.lens->write()->input_vertical_stretch = c.v;
        m.disable_lens_stretch(c.scale);
        const auto p = m.params->read();
        EXPECT_EQ(p->video_width, c.width) << c.h << " " << c.v;
        EXPECT_EQ(p->video_height, c.height) << c.h << " " << c.v;
        EXPECT_EQ(m.lens->read()->input_horizontal_stretch, c.h_after);
        EXPECT_EQ(m.lens->read()->input_vertical_stretch, c.v_after);
    }
}

TEST(CoreManager, SnapshotOfTheManager) {
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = 30.0;
        p->fps_scale = 0.5;
        p->duration_ms = 1000.0;
        p->fov = 1.25;
    }
    m.lens->write()->digital_lens = "opencv_standard";  // a lens model, not a digital lens
    m.keyframes->write()->set(KeyframeType::Fov, 0, 2.0);
    m.gyro->write()->offsets = {{0, 12.5}};

    // Has to exist before the snapshot is taken, because the unknown digital lens is reported
    // while from_manager runs.
    vbase::log::ScopedCapture capture;
    const st::ComputeParams snapshot = st::ComputeParams::from_manager(m);
    // The scale slows the clip down: 30 × 0.5 = 15 fps, and 1000 / 0.5 = 2000 ms, so the number of
    // frames stays the same.
    EXPECT_DOUBLE_EQ(snapshot.fps, 15.0);
    EXPECT_DOUBLE_EQ(snapshot.duration_ms, 2000.0);
    // No size was set on this manager, and the snapshot raises the sides of 0 to 1.
    EXPECT_EQ(snapshot.video_width, 1u);
    EXPECT_EQ(snapshot.video_height, 1u);
    EXPECT_EQ(snapshot.output_width, 1u);
    EXPECT_EQ(snapshot.fov, 1.25);
    // The name given as digital lens must not leak into the distortion model, which stays at the
    // default.
    EXPECT_EQ(snapshot.distortion_model, vantorix_core::DistortionModel::OpenCVFisheye);
    EXPECT_EQ(snapshot.digital_lens, vantorix_core::DistortionModel::NoDigitalLens);
    EXPECT_FALSE(capture.find("opencv_standard").empty());
    EXPECT_TRUE(snapshot.keyframes.is_keyframed(KeyframeType::Fov));
    // The offsets were written to the gyro, not to the keyframes: the snapshot copies them across.
    EXPECT_EQ(snapshot.keyframes.gyro_offsets, (vantorix_core::OffsetMap{{0, 12.5}}));
    EXPECT_EQ(snapshot.gyro, m.gyro);  // shared, not copied
    EXPECT_EQ(snapshot.boundary_point_offset, 2.0f);
    EXPECT_TRUE(snapshot.camera_fovs.empty());
    EXPECT_TRUE(snapshot.frame_smoothing_factors.empty());
}

TEST(CoreManager, OverlayPassClearsTheBuffer) {
    const CoreManager m;
    auto buffer = vantorix_core::gpu::DrawingBuffer::for_sizes(8, 6, 8, 6);
    // Drawing a pixel marks the buffer dirty, so the pass below has something to clear. The 8 x 6
    // buffer holds one byte per pixel, 48 in all.
    buffer.put_pixel(1, 2, 25, 0, true, false, 1);
    ASSERT_TRUE(buffer.dirty);
    m.draw_overlays(buffer);
    EXPECT_EQ(buffer.data, std::vector<std::uint8_t>(48, 0));
    EXPECT_FALSE(buffer.dirty);

    vantorix_core::gpu::DrawingBuffer empty;
    // Dirty without any data: the pass must still reset the flag, and must not allocate a buffer
    // to do it.
    empty.dirty = true;
    m.draw_overlays(empty);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_FALSE(empty.dirty);
}

TEST(CoreManager, RequestsAndInvalidation) {
    CoreManager m;
    m.smoothing_checksum = 3;
    m.zooming_checksum = 4;
    m.invalidate_smoothing();
    // Invalidating smoothing also clears the zooming checksum, though only smoothing is named in
    // the call.
    EXPECT_EQ(m.smoothing_checksum.load(), 0u);
    EXPECT_EQ(m.zooming_checksum.load(), 0u);
    EXPECT_FALSE(m.smoothing_stale.is_stale());  // invalidation requests nothing

    m.request_full_recompute();
    EXPECT_TRUE(m.smoothing_stale.is_stale());
    EXPECT_TRUE(m.zooming_stale.is_stale());
    EXPECT_TRUE(m.undistortion_stale.is_stale());
    // This manager has no motion data and no video, yet the flags must still clear, or the
    // requests would stay pending.
    m.ensure_ready_for_processing();
    EXPECT_FALSE(m.smoothing_stale.is_stale());
    EXPECT_FALSE(m.zooming_stale.is_stale());
    EXPECT_FALSE(m.undistortion_stale.is_stale());
}

}  // namespace
