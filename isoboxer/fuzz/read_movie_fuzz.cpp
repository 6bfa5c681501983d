// read_movie over arbitrary bytes, then the index of every track and the walk over its
// samples, which must agree. The same bytes are also read through a source that returns short
// reads; both readings must agree.
#include "isoboxer/debug_text.hpp"
#include "isoboxer/isoboxer.hpp"
#include "isoboxer/unstable.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class ChunkedSource final : public isoboxer::ByteSource {
public:
    ChunkedSource(isoboxer::ByteSource& inner, std::size_t chunk) : inner_(inner), chunk_(chunk) {}
    vbase::Result<std::size_t, isoboxer::IoError> read(std::span<std::uint8_t> buffer) override {
        return inner_.read(buffer.first(std::min(buffer.size(), chunk_)));
    }

private:
    isoboxer::ByteSource& inner_;
    std::size_t chunk_;
};

std::string outcome(const isoboxer::Result<isoboxer::MovieInfo>& movie) {
    return movie ? isoboxer::debug_text(*movie) : movie.error().debug_text();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Format every message, so that the debug texts are exercised, and deliver none.
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto movie = isoboxer::read_movie(bytes);
    if (movie) {
        for (const auto& track : movie->tracks) {
            const auto index = isoboxer::unstable::build_sample_table(track, {.max_entries = 1'000'000});
            if (!index) continue;
            for (const auto& entry : *index)
                if (entry.byte_end < entry.byte_start) std::abort();
            // The walk gives the index's samples run by run; only reordered samples end elsewhere.
            const auto walk = isoboxer::unstable::SampleWalk::plan(track, {.max_entries = 1'000'000});
            if (!walk || walk->samples() != index->size()) std::abort();
            std::size_t k = 0;
            walk->for_each_run([&](const isoboxer::unstable::SampleRun& run) {
                for (std::uint64_t i = 0; i < run.count; ++i, ++k) {
                    auto entry = run.at(i);
                    entry.is_sync = (*index)[k].is_sync;
                    if (!walk->in_decode_order()) entry.composition_end = (*index)[k].composition_end;
                    if (!(entry == (*index)[k])) std::abort();
                }
                return true;
            });
            if (k != index->size()) std::abort();
            // Bounded by the input, the index holds the unbounded one's samples that start inside
            // it, up to where times that leave the signed range end the walk.
            const auto bounded = isoboxer::unstable::build_sample_table(track, {.source_size = size});
            std::vector<isoboxer::SampleIndex> inside;
            for (const auto& entry : *index)
                if (entry.byte_start < size) inside.push_back(entry);
            if (bounded && (bounded->size() > inside.size() || bounded->size() > size ||
                            !std::equal(bounded->begin(), bounded->end(), inside.begin(), [](const auto& a, const auto& b) {
                                return a.byte_start == b.byte_start && a.byte_end == b.byte_end;
                            })))
                std::abort();
        }
    }
    isoboxer::MemorySource memory(bytes);
    ChunkedSource chunked(memory, 1 + size % 13);
    if (outcome(isoboxer::read_movie(chunked)) != outcome(movie)) std::abort();
    return 0;
}
