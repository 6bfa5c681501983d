#pragma once
// Two host-independent helpers of the host plug-in: the desktop application's project file
// that belongs to a media file, and the centred rectangle of an aspect ratio in a frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_plugin_base {

// The project beside a media file: the media path with its extension replaced by
// ".vantorix" when that exists, else the first regular file of the media's folder, in byte
// order of the names, that is the media's stem, then a character other than an ASCII letter
// or digit, then anything, ending in ".vantorix" ("C0001_edit.vantorix" for C0001.MP4,
// never another clip's "C00010.vantorix"). Plain local paths; never fails.
std::optional<std::string> find_project_for_video(std::string_view media_path);

struct Rect {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The whole frame when its aspect is within 0.1 of `aspect` (or the difference is NaN),
// else the centred rectangle of that aspect, rounded half away from zero and saturated.
Rect fit_rect_to_aspect(std::uint64_t width, std::uint64_t height, double aspect);

}  // namespace vantorix_plugin_base
