// The RED metadata item table over arbitrary bytes, and the clip reading of the same bytes
// as one segment file, served from memory through the file-access override.
#include "motilog/filesystem.hpp"
#include "motilog/red/clip.hpp"
#include "motilog/red/items.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace {

// A view of the current run's input, valid only during that run; it is how the bytes reach
// open_segment, whose signature has room for nothing but a path.
std::span<const std::uint8_t> g_segment;

motilog::IoResult<motilog::filesystem::OpenedFile> open_segment(std::string_view) {
    // The stream gets its own copy, so it does not depend on the fuzzer's buffer or on g_segment
    // staying as it is.
    auto stream = std::make_unique<motilog::MemoryStream>(std::vector<std::uint8_t>(g_segment.begin(), g_segment.end()));
    return motilog::filesystem::OpenedFile{std::move(stream), g_segment.size()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    // Installed once for the process: paths pass through unchanged and folders list as empty, so
    // whatever path is opened gives the same bytes.
    motilog::filesystem::set_functions({
        [](std::string_view path) { return std::string(path); },
        [](std::string_view) { return std::string(); },
        [](std::string_view) { return motilog::filesystem::FolderEntries{}; },
        open_segment,
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string sink;
    motilog::RedClipInfo info;
    motilog::tags_impl::GroupedTags tags;
    if (motilog::red::read_metadata_items(info, {data, size}, tags, {})) motilog::fuzzing::format_all(tags, sink);

    // Must come before read_samples, since open_segment reads the global at the moment it is
    // called.
    g_segment = {data, size};
    motilog::RedClipInfo clip{std::nullopt, {"segment_001.R3D"}, std::nullopt};
    if (const auto samples = motilog::red::read_samples(clip, {}, motilog::new_cancel_flag(), {}))
        motilog::fuzzing::format_all(*samples, sink);
    return 0;
}
