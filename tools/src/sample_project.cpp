/*
 * Builds a manager from a project document and measures how far its rendered frames are from
 * reference frames on disk. The document is read, imported and checked for motion samples; the
 * resulting manager can then go to stabilize_and_compare, which reads, renders, writes and
 * compares one frame at a time. The comparison needs reference PNGs under the same names and stops
 * at the first error, leaving the frames written so far in the output directory.
 */
#include "vantorix_tools/sample_project.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_tools/png_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vantorix_tools {

std::string sample_project_path(const SampleClip& clip) {
    return fmt::format("{}/{}", clip.directory, kSampleProjectName);
}

vbase::Result<std::unique_ptr<vantorix_core::CoreManager>, std::string> make_manager_from_project(
    const std::string& path) {
    auto text = vantorix_core::filesystem::read_to_string(path);
    if (!text) return vbase::err(fmt::format("{}: {}", path, text.error().to_string()));
    auto manager = std::make_unique<vantorix_core::CoreManager>();
    bool is_preset = false;
    // The import is given the document's location as a URL, made from an absolute path so that it
    // does not depend on the working directory.
    const std::string project_url = vantorix_core::filesystem::path_to_url(std::filesystem::absolute(path).string());
    auto imported = vantorix_core::project::import_project_file(*manager, *text, project_url,
                                                                vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    if (!imported) return vbase::err(fmt::format("{}: {}", path, imported.error().to_string()));
    // The import can succeed for a preset as well, so the flag it sets has to be checked
    // separately.
    if (is_preset) return vbase::err(fmt::format("{}: a preset, not a project of a clip", path));
    if (manager->gyro->read()->file_metadata->read()->raw_imu.empty()) {
        return vbase::err(fmt::format("{}: no motion samples", path));
    }
    return manager;
}

vbase::Result<FrameComparison, std::string> stabilize_and_compare(vantorix_core::CoreManager& manager,
                                                                  const SampleClip& clip, const std::string& output_dir,
                                                                  const std::string& reference_dir) {
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return vbase::err(fmt::format("{}: {}", output_dir, ec.message()));
    FrameComparison comparison;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        VTRY(Image input, read_png(clip.frame_path(i)));
        Image output;
        // The optional inside the result is dropped: a frame that could not be stabilized holds
        // the input's pixels and is written and compared like the others.
        VTRY_VOID(stabilize_frame(manager, clip, i, input, output));
        const std::string name = fmt::format("frame_{:04d}.png", i);
        VTRY_VOID(write_png(fmt::format("{}/{}", output_dir, name), output));
        VTRY(const Image reference, read_png(fmt::format("{}/{}", reference_dir, name)));
        // Equal sizes mean equally long pixel buffers, which lets the loop below use one index for
        // both.
        if (reference.width != output.width || reference.height != output.height) {
            return vbase::err(fmt::format("{}/{}: {} x {}, the frame through the project {} x {}", reference_dir, name,
                                          reference.width, reference.height, output.width, output.height));
        }
        int worst = 0;
        for (std::size_t k = 0; k < output.rgba.size(); ++k) {
            // The bytes are widened to int so that the difference can be negative before abs: 3
            // against 250 gives 247. Alpha is compared like the colours.
            worst = std::max(worst, std::abs(int{output.rgba[k]} - int{reference.rgba[k]}));
        }
        // One channel of one pixel that is off by 1 is enough to count the frame.
        if (worst > 0) ++comparison.differing_frames;
        comparison.max_channel_difference = std::max(comparison.max_channel_difference, worst);
        ++comparison.frames;
    }
    // The time covers PNG reading, writing and comparing as well as rendering.
    comparison.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return comparison;
}

}  // namespace vantorix_tools
