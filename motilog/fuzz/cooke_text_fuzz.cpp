// The Cooke /i text records reader over arbitrary bytes.
#include "motilog/cooke/mod.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>
#include <string>

// Reads samples from a stream that borrows the input and formats them into a string that is then
// dropped, so the run compares no result of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto stream = motilog::MemoryStream::borrowing({data, size});
    std::string sink;
    if (const auto samples = motilog::cooke::read_samples(stream, motilog::new_cancel_flag(), {}))
        motilog::fuzzing::format_all(*samples, sink);
    return 0;
}
