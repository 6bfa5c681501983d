// The Blackmagic clip-metadata item reader over arbitrary bytes, as the head and tail of a
// file or as a whole stream.
#include "motilog/blackmagic/quicktime_meta.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    motilog::BlackmagicState state;
    auto stream = motilog::MemoryStream::borrowing({data, size});
    const auto items = motilog::blackmagic::read_quicktime_meta(state, stream, size);
    std::string sink;
    if (items) sink = items->dump();
    return 0;
}
