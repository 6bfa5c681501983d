// The WitMotion readers over arbitrary bytes; the first byte picks the layout. Every reading
// either fails with an error or gives exactly one sample; packet logs never fail. The
// detector runs over the same bytes.
#include "motilog/witmotion/mod.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto layout = static_cast<motilog::WitmotionLayout>(data[0] % 5);
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    (void)motilog::witmotion::detect_file(bytes);
    auto stream = motilog::MemoryStream::borrowing(bytes);
    const auto result = motilog::witmotion::read_samples(layout, stream, bytes.size(), motilog::new_cancel_flag(), {});
    if (result && result->size() != 1) std::abort();
    if (!result && layout == motilog::WitmotionLayout::Binary) std::abort();
    return 0;
}
