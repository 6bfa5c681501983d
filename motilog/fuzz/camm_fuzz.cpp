// The CAMM detector and reader over arbitrary bytes taken as an MP4 file.
#include "camera_fuzz_support.hpp"
#include "motilog/camm/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motilog::fuzzing::CameraInput in{{data, size}};
    std::string sink;
    (void)motilog::camm::detect_file(in.bytes);
    motilog::CammState state;
    if (const auto samples = motilog::camm::read_samples(state, in.stream, size, in.progress, in.cancel, {}))
        motilog::fuzzing::format_samples(*samples, sink);
    return 0;
}
