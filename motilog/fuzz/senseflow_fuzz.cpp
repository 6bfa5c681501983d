// The SenseFlow reader over arbitrary bytes: an error or exactly one sample, whose metadata
// text can always be written. The detector runs over the same bytes.
#include "motilog/senseflow/binary.hpp"
#include "motilog/senseflow/mod.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)motilog::senseflow::detect_file(bytes);
    auto stream = motilog::MemoryStream::borrowing(bytes);
    const auto result = motilog::senseflow::read_samples(stream, motilog::new_cancel_flag(), {});
    if (!result) return 0;
    if (result->size() != 1) std::abort();
    const auto& tags = *result->at(0).tag_map;
    const auto& meta = tags.at(motilog::tags_impl::TagGroup::Default).at(motilog::tags_impl::TagKey::Metadata);
    if (meta.value.get_if<motilog::tags_impl::TagValueKind::Json>()->format().empty()) std::abort();
    return 0;
}
