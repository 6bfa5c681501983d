// The Freefly detector and reader over arbitrary bytes taken as an MP4 or MOV file.
#include "camera_fuzz_support.hpp"
#include "motilog/freefly/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motilog::fuzzing::CameraInput in{{data, size}};
    std::string sink;
    (void)motilog::freefly::detect_file(in.bytes);
    if (const auto samples = motilog::freefly::read_samples(in.stream, size, in.progress, in.cancel, {}))
        motilog::fuzzing::format_samples(*samples, sink);
    return 0;
}
