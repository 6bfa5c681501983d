// The Kandao IMU file reader over arbitrary bytes, with the detector's answer and every tag
// value formatted.
#include "camera_fuzz_support.hpp"
#include "motilog/kandao/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motilog::fuzzing::CameraInput in{{data, size}};
    std::string sink;
    (void)motilog::kandao::detect_file(in.bytes);
    if (const auto samples = motilog::kandao::read_samples(in.stream, size, in.progress, in.cancel, {}))
        motilog::fuzzing::format_samples(*samples, sink);
    return 0;
}
