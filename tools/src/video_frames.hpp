#pragma once
// The frames of a video file, decoded by FFmpeg's libraries into 8-bit RGBA, one at a time.
// Only the sample program reads video frames; the core is handed its frames.
#include "vantorix_tools/png_io.hpp"

#include "vbase/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantorix_tools {

class VideoFrames {
public:
    // Opens the first video stream of the file; the error names the file and the fault.
    static vbase::Result<VideoFrames, std::string> open(const std::string& path);

    VideoFrames(VideoFrames&&) noexcept;
    VideoFrames& operator=(VideoFrames&&) noexcept;
    ~VideoFrames();

    // The next frame in presentation order; none after the last one.
    vbase::Result<std::optional<Image>, std::string> next();

private:
    struct State;
    explicit VideoFrames(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vantorix_tools
