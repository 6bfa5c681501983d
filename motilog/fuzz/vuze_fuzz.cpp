// The Vuze reader over arbitrary bytes: its box walk, motion records and calibration step.
#include "camera_fuzz_support.hpp"
#include "motilog/vuze/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motilog::fuzzing::CameraInput in{{data, size}};
    std::string sink;
    (void)motilog::vuze::detect_file(in.bytes);
    motilog::VuzeInfo state;
    if (const auto samples = motilog::vuze::read_samples(state, in.stream, in.progress, in.cancel, {}))
        motilog::fuzzing::format_samples(*samples, sink);
    return 0;
}
