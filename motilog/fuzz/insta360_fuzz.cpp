// The Insta360 reading over arbitrary bytes from memory, every tag value decoded and
// formatted; and the same bytes as the payload of each kind of record, followed by the
// steps after a trailer walk.
#include "motilog/insta360/mod.hpp"
#include "motilog/insta360/record.hpp"
#include "tag_text.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::string sink;
    {
        auto stream = motilog::MemoryStream::borrowing(bytes);
        motilog::Insta360State state;
        const auto samples = motilog::insta360::read_samples(
            stream, size, [](double value) { if (!(value >= 0.0 && value <= 1.0)) std::abort(); },
            motilog::new_cancel_flag(), {}, state);
        if (samples) motilog::fuzzing::format_samples(*samples, sink);
    }
    // Record 1 first, so that record 3 is read in the form the bytes' settings choose.
    motilog::Insta360State state;
    motilog::tags_impl::GroupedTags merged;
    motilog::insta360::record::RecordIndex index;
    for (const std::uint8_t id : {0, 1, 2, 3, 4, 6, 7, 9, 10, 12, 128}) {
        auto tags = motilog::insta360::record::parse_insta360_records(state, id, 0, bytes, &index, {});
        if (!tags) continue;
        for (auto& [group, table] : *tags)
            for (auto& [key, tag] : table) merged[group].insert_or_assign(key, std::move(tag));
    }
    motilog::insta360::apply_extra_metadata(state, merged, {});
    motilog::fuzzing::format_tags(merged, sink);
    return 0;
}
