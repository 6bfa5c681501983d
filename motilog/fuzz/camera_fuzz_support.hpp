#pragma once
// The stream and flags the camera-file fuzz targets read their input with.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <span>

namespace motilog::fuzzing {

struct CameraInput {
    std::span<const std::uint8_t> bytes;
    MemoryStream stream = MemoryStream::borrowing(bytes);
    CancelFlag cancel = new_cancel_flag();
    ProgressCallback progress = [](double) {};
};

}  // namespace motilog::fuzzing
