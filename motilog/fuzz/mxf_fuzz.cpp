// The Sony MXF reading over arbitrary bytes from memory (behind an MXF key prefix, so that
// the MXF walk is taken), every value read and formatted; and the local-set and ANC decoders
// over the same bytes.
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/sony.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file;
    if (size < 4 || std::memcmp(data, motilog::sony::mxf::kKeyPrefix, 4) != 0)
        file.assign(std::begin(motilog::sony::mxf::kKeyPrefix), std::end(motilog::sony::mxf::kKeyPrefix));
    file.insert(file.end(), data, data + size);
    std::string sink;
    auto stream = motilog::MemoryStream::borrowing(file);
    motilog::SonyState state;
    const auto samples = motilog::sony::read_samples(
        state, stream, file.size(), [](double value) { if (!(value >= 0.0 && value <= 1.0)) std::abort(); },
        motilog::new_cancel_flag(), {});
    if (samples) motilog::fuzzing::format_all(*samples, sink);

    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto set = motilog::sony::mxf::parse_local_set(bytes))
        for (const auto& [item, value] : *set) sink += value.dump();
    if (const auto block = motilog::sony::mxf::parse_index_table(bytes))
        if (block->size() > size) std::abort();  // the payloads come out of the element
    return 0;
}
