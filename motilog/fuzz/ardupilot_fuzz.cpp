// ArduPilot logs over arbitrary bytes: the detector, the binary path (with the true size and
// a size claimed beyond the bytes) and the text-dump path.
#include "motilog/ardupilot/mod.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)motilog::ardupilot::detect_file(bytes);
    const auto cancel = motilog::new_cancel_flag();
    for (const char* kind : {".bin", ".log"}) {
        auto stream = motilog::MemoryStream::borrowing(bytes);
        const auto result = motilog::ardupilot::read_samples(kind, stream, size, {}, cancel, {});
        if (result.has_value() && result.value().size() != 1) std::abort();
    }
    auto longer = motilog::MemoryStream::borrowing(bytes);
    (void)motilog::ardupilot::read_samples(".bin", longer, size + 1000, {}, cancel, {});
    return 0;
}
