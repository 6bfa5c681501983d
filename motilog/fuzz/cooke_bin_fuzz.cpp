// The Cooke /i binary record decoder over arbitrary bytes.
#include "motilog/cooke/bin.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>

// Decodes the input as one block of records and dumps each record that comes out; an input the
// decoder refuses ends the run with nothing dumped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = motilog::cooke::bin::parse_cooke_records({data, size});
    std::string sink;
    if (records)
        for (const auto& record : *records) sink += record.dump();
    return 0;
}
