// The bundled sample through its project document, written by the sample generator's own
// encoders: the import alone gives the manager that the clip's files give directly, down to
// the rendered pixels.
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vantorix_tools/sample_project.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantorix_tools::Image;

// Two managers are built from the same clip, one from its loose files and one from the path of its
// project document alone. They are then compared in processing order: raw motion, quaternions,
// fields of view, rendered pixels. Every comparison is exact, so the first mismatch shows the
// stage where they part.
const std::string kSample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

TEST(SampleProject, StabilisesExactlyAsTheClipLoadedDirectly) {
    auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    const auto made = vantorix_tools::make_manager(*clip);
    ASSERT_TRUE(made) << made.error();
    const auto& direct = *made;
    auto from_project = vantorix_tools::make_manager_from_project(vantorix_tools::sample_project_path(*clip));
    ASSERT_TRUE(from_project) << from_project.error();
    // The first dereference opens the result, the second the pointer it holds; `from_project` must
    // outlive this reference.
    auto& project = **from_project;

    {
        const auto a = direct->gyro->read();
        const auto b = project.gyro->read();
        EXPECT_EQ(a->file_metadata->read()->raw_imu, b->file_metadata->read()->raw_imu);
        EXPECT_EQ(a->quaternions, b->quaternions);
        EXPECT_EQ(a->smoothed_quaternions, b->smoothed_quaternions);
    }
    EXPECT_EQ(direct->params->read()->fovs, project.params->read()->fovs);

    // First, an inner and the last frame: 0, 17 and 47 for the sample's 48. The unsigned
    // subtraction needs a clip of at least one frame.
    for (const std::uint64_t i : {std::uint64_t{0}, std::uint64_t{17}, clip->frames - 1}) {
        auto input = vantorix_tools::read_png(clip->frame_path(i));
        ASSERT_TRUE(input) << input.error();
        Image a, b;
        const auto from_files = vantorix_tools::stabilize_frame(*direct, *clip, i, *input, a);
        const auto from_project = vantorix_tools::stabilize_frame(project, *clip, i, *input, b);
        // The inner value is false for a refused frame, whose output is its input; two refusals
        // would otherwise compare equal below.
        ASSERT_TRUE(from_files && *from_files);
        ASSERT_TRUE(from_project && *from_project);
        EXPECT_TRUE(a.rgba == b.rgba) << "frame " << i;
    }
}

TEST(SampleProject, AProjectThatCannotBeLoadedIsNamed) {
    const auto missing = vantorix_tools::make_manager_from_project(kSample + "/missing.vantorix");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.vantorix"), std::string::npos) << missing.error();
    // The clip's lens profile is JSON but no project of a clip.
    const auto lens = vantorix_tools::make_manager_from_project(kSample + "/lens.json");
    // This file exists, so the error must come from its content, not from opening it.
    ASSERT_FALSE(lens);
    EXPECT_NE(lens.error().find("preset"), std::string::npos) << lens.error();
}

}  // namespace
