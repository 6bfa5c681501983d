// "Fixed camera" on the bundled clip: at its default angles the view is the level camera
// looking forward, so it shows the scene as the default smoothing does; yaw turns it about
// the vertical.
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"

#include "vbase/quat.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using vantorix_tools::Image;

const std::string kSample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

void select(vantorix_core::CoreManager& m, const char* algorithm, double yaw = 0.0) {
    {
        auto s = m.smoothing->write();
        s->select_by_name(algorithm);
        if (yaw != 0.0) s->current().set_parameter("yaw", yaw);
    }
    m.invalidate_smoothing();
    m.recompute_all();
}

// Pixels of the whole clip that show no input (the transparent background).
std::uint64_t empty_pixels(vantorix_core::CoreManager& m, const vantorix_tools::SampleClip& clip) {
    std::uint64_t empty = 0;
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        auto input = vantorix_tools::read_png(clip.frame_path(i));
        EXPECT_TRUE(input) << (input ? "" : input.error());
        if (!input) return ~std::uint64_t{0};
        Image output;
        const auto frame = vantorix_tools::stabilize_frame(m, clip, i, *input, output);
        EXPECT_TRUE(frame && *frame) << (frame ? "not stabilised" : frame.error());
        for (std::size_t p = 3; p < output.rgba.size(); p += 4) empty += output.rgba[p] == 0;
    }
    return empty;
}

// Where the stabilised view looks at `t_us`, in world axes: the stored correction is the
// view's inverse composed with the camera's orientation.
vbase::Vec3 view_direction(const vantorix_core::CoreManager& m, std::int64_t t_us) {
    const auto g = m.gyro->read();
    const vbase::Quat camera = g->quaternions.lower_bound(t_us)->second;
    const vbase::Quat correction = g->smoothed_quaternions.lower_bound(t_us)->second;
    const vbase::Quat view = camera * vbase::conj(correction);
    return vbase::rotate(view, vbase::Vec3(0, 0, -1));
}

TEST(FixedCameraClip, DefaultAnglesShowTheSceneAndYawTurnsTheView) {
    const auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    const auto made = vantorix_tools::make_manager(*clip);
    ASSERT_TRUE(made) << made.error();
    const auto& manager = *made;
    // The fixed view needs a zoom of 136 % on this clip, past the default limit of 130 %, which
    // would show a border: without a limit both zoom as far as they need.
    manager->params->write()->max_zoom.reset();
    const std::uint64_t all = clip->frames * clip->width * clip->height;
    const std::uint64_t by_default = empty_pixels(*manager, *clip);
    EXPECT_LT(by_default, all / 100);

    select(*manager, "Fixed camera");
    const std::uint64_t fixed = empty_pixels(*manager, *clip);
    EXPECT_LE(fixed, by_default) << "of " << all;
    const vbase::Vec3 forward = view_direction(*manager, 800'000);
    EXPECT_NEAR(forward.z(), 0.0, 1e-9) << "level";

    select(*manager, "Fixed camera", 90.0);
    const vbase::Vec3 turned = view_direction(*manager, 800'000);
    EXPECT_NEAR(std::acos(std::clamp(forward.dot(turned), -1.0, 1.0)) * 180.0 / M_PI, 90.0, 1e-6);
    EXPECT_NEAR(turned.z(), 0.0, 1e-9);
    EXPECT_GT(forward.cross(turned).z(), 0.0) << "a turn to the left, about the vertical";
}

}  // namespace
