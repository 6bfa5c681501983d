#pragma once
// The camera metadata that a video file's head carries, as far as the plug-in uses it.
#include "vantorix_core/core_error.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <string_view>

namespace vantorix_core {

struct VideoMetadata {
    std::int32_t rotation = 0;  // degrees, as the camera recorded it
};

// Reads the head of the video at `path`. Fails when the file cannot be read or holds no
// metadata that a reader knows. No video file reader is installed yet, so every call fails
// and says so.
vbase::Result<VideoMetadata, CoreError> read_video_metadata(std::string_view path);

}  // namespace vantorix_core
