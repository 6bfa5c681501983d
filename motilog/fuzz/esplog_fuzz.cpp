// ESP logs over arbitrary bytes, read whole and through a stream of short reads: both
// readings must give the same samples.
#include "motilog/esplog/mod.hpp"
#include "motilog/tags_impl.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// Reads the input once from a plain memory stream and once through a wrapper that hands over at
// most 3 bytes a call, then compares the two results as text. Seeks pass straight to the inner
// stream, so the wrapper keeps no position of its own.
class ShortReads final : public motilog::SeekableStream {
public:
    explicit ShortReads(std::span<const std::uint8_t> bytes) : inner_(motilog::MemoryStream::borrowing(bytes)) {}
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        return inner_.read(into.first(std::min<std::size_t>(into.size(), 3)));
    }
    motilog::IoResult<std::uint64_t> seek(motilog::SeekFrom to) override { return inner_.seek(to); }

private:
    motilog::MemoryStream inner_;
};

// A failed read becomes its error message, so two failures match only when their words do. Groups
// and keys are left out: only the values and their order are compared.
std::string text_of(const motilog::IoResult<std::vector<motilog::TelemetrySample>>& result) {
    if (!result.has_value()) return "error " + result.error().message;
    std::string out;
    for (const auto& sample : result.value())
        for (const auto& [group, table] : *sample.tag_map)
            for (const auto& [key, tag] : table) out += motilog::tags_impl::format_tag_value(tag.value) + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto cancel = motilog::new_cancel_flag();
    auto whole = motilog::MemoryStream::borrowing(bytes);
    const std::string expected = text_of(motilog::esplog::read_samples(whole, size, {}, cancel, {}));
    ShortReads trickle(bytes);
    if (text_of(motilog::esplog::read_samples(trickle, size, {}, cancel, {})) != expected) std::abort();
    return 0;
}
