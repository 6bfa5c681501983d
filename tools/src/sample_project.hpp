#pragma once
// The bundled sample through its project document (clip.vantorix, written for the clip in
// the desktop application's format by scripts/make-sample-clip.py): a manager that the
// project import fills from the document alone, motion data included, and the comparison of
// its frames with those of a manager built from the clip directly.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_tools/sample_clip.hpp"

#include "vbase/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantorix_tools {

inline constexpr std::string_view kSampleProjectName = "clip.vantorix";

std::string sample_project_path(const SampleClip& clip);

// A manager loaded by the project import from the document at `path`, recomputed and
// ready to render. The error names the file and the fault.
vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager_from_project(
    const std::string& path);

// What rendering the clip through a second manager gave, frame by frame against the frames
// already written by the first.
struct FrameComparison {
    std::uint64_t frames = 0;
    std::uint64_t differing_frames = 0;
    int max_channel_difference = 0;  // 0-255
    double seconds = 0.0;
};

// Renders every frame of `clip` through `manager` into `output_dir` and compares each with
// the frame of the same name in `reference_dir`.
vbase::Result<FrameComparison, std::string> stabilize_and_compare(vantorix_core::CoreManager& manager,
                                                                  const SampleClip& clip, const std::string& output_dir,
                                                                  const std::string& reference_dir);

}  // namespace vantorix_tools
