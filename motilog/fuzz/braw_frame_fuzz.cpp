// The Blackmagic RAW frame metadata block over arbitrary bytes, and the whole clip reading
// over the same bytes as a file.
#include "motilog/blackmagic/braw_frame.hpp"
#include "motilog/blackmagic/mod.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string sink;
    if (const auto block = motilog::blackmagic::read_braw_frame_metadata({data, size})) sink = block->dump();
    motilog::BlackmagicState state;
    auto stream = motilog::MemoryStream::borrowing({data, size});
    if (const auto samples =
            motilog::blackmagic::read_samples(state, stream, size, {}, motilog::new_cancel_flag(), {}))
        motilog::fuzzing::format_all(*samples, sink);
    return 0;
}
