#pragma once
// What the camera-file fuzz targets share: every message formatted, and the stream and
// flags they read their input with. Each target is a program of its own, so the
// initialiser is defined here.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "tag_text.hpp"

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}
