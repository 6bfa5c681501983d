#include "isoboxer/unstable.hpp"

#include "vbase/failure.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>

namespace isoboxer::unstable {
namespace {

struct ChunkRun {
    std::uint32_t first;  // 0-based chunk
    std::uint32_t end;    // one past the last chunk
    std::uint32_t samples_per_chunk;
};

// The stsc entries as runs of chunks, one at a time, each within the chunk offset table. An
// entry whose first chunk is 0 or lies before that of the entry in front of it is passed over,
// so that the run in front goes on; of entries with one first chunk, the last counts. What the
// entries leave out goes to `losses`, when given.
class ChunkRuns {
public:
    ChunkRuns(const SampleToChunkBox& stsc, std::uint32_t chunk_count, WalkLosses* losses)
        : entries_(stsc.samples), chunk_count_(chunk_count), losses_(losses) {}

    std::optional<ChunkRun> next() {
        while (i_ < entries_.size()) {
            const std::size_t i = i_++;
            const SampleToChunk& e = entries_[i];
            if (e.first_chunk == 0 || (current_ && e.first_chunk < current_->first_chunk)) {
                if (losses_ && losses_->entries_out_of_order++ == 0) {
                    losses_->first_entry_out_of_order = i + 1;
                    losses_->its_first_chunk = e.first_chunk;
                }
                continue;
            }
            if (losses_ && e.first_chunk > chunk_count_)
                losses_->chunk_past_table = std::max<std::uint64_t>(losses_->chunk_past_table, e.first_chunk);
            if (!current_) {
                if (losses_) losses_->chunks_without_entry = std::min(e.first_chunk - 1, chunk_count_);
                current_ = e;
                continue;
            }
            const SampleToChunk before = *current_;
            current_ = e;
            if (e.first_chunk == before.first_chunk) continue;
            if (const auto run = within_table(before.first_chunk - 1, e.first_chunk - 1, before.samples_per_chunk))
                return run;
        }
        if (!current_) {
            if (losses_) losses_->chunks_without_entry = chunk_count_;
            return std::nullopt;
        }
        if (last_taken_) return std::nullopt;
        last_taken_ = true;
        return within_table(current_->first_chunk - 1, chunk_count_, current_->samples_per_chunk);
    }

private:
    std::optional<ChunkRun> within_table(std::uint32_t first, std::uint32_t end, std::uint32_t samples_per_chunk) const {
        end = std::min(end, chunk_count_);
        if (first >= end) return std::nullopt;
        return ChunkRun{first, end, samples_per_chunk};
    }

    const std::vector<SampleToChunk>& entries_;
    std::uint32_t chunk_count_;
    WalkLosses* losses_;
    std::size_t i_ = 0;
    std::optional<SampleToChunk> current_;
    bool last_taken_ = false;
};

// One cursor over a table of (count, value) entries that serve samples in turn: an entry of
// count 0 serves the one sample that takes it with the value 0; past the last entry every
// sample gets 0.
template <typename Entry, typename ValueOf>
class ValueCursor {
public:
    ValueCursor(const std::vector<Entry>* entries, ValueOf value_of) : entries_(entries), value_of_(value_of) {}

    // The current value and how many samples from here share it (at most `limit`).
    std::int64_t value(std::uint64_t& limit) const {
        if (!entries_ || i_ >= entries_->size()) return 0;
        const Entry& e = (*entries_)[i_];
        if (e.sample_count == 0) {
            limit = 1;
            return 0;
        }
        limit = std::min<std::uint64_t>(limit, e.sample_count - used_);
        return value_of_(e);
    }
    void advance(std::uint64_t n) {
        if (!entries_ || i_ >= entries_->size()) return;
        const Entry& e = (*entries_)[i_];
        used_ += n;
        if (used_ >= e.sample_count) {
            ++i_;
            used_ = 0;
        }
    }

private:
    const std::vector<Entry>* entries_;
    ValueOf value_of_;
    std::size_t i_ = 0;
    std::uint64_t used_ = 0;
};

constexpr auto kDelta = [](const Sample& e) { return static_cast<std::int64_t>(e.sample_delta); };
constexpr auto kOffset = [](const TimeOffset& e) { return e.time_offset.value; };

// The runs of a track's tables in decode order, the last run's composition end left to the
// walk; the same tables give the same runs every time. The checks are those of the index: an
// end that overflows or is 0, more samples inside the source than it has bytes, and times
// beyond the signed range fail the walk. Samples that start at or past the source's end are
// passed over, their sizes and times used up, so that the chunks after them keep theirs; the
// first sample without a size is the end of the walk. What is left out goes to `losses`, when
// given, `claimed` being the samples the tables describe.
class RunSource {
public:
    enum class Step { Run, End, Bad };

    RunSource(const TrackInfo& track, std::uint64_t source_size, std::uint64_t claimed, WalkLosses* losses)
        : offsets_(track.stco->offsets),
          chunk_runs_(*track.stsc, static_cast<std::uint32_t>(track.stco->offsets.size()), losses),
          sizes_(track.stsz->sample_sizes),
          fixed_size_(track.stsz->sample_size),
          deltas_(&track.stts->samples, kDelta),
          offsets_in_time_(track.ctts ? &track.ctts->samples : nullptr, kOffset),
          source_size_(source_size),
          claimed_(claimed),
          losses_(losses) {}

    Step next(SampleRun& run) {
        using Wide = __int128;
        for (;;) {
            if (ended_) return bad_ ? Step::Bad : Step::End;
            if (left_in_chunk_ == 0 && !enter_chunk()) {
                ended_ = true;
                continue;
            }
            if (position_ >= source_size_) {
                pass_over(left_in_chunk_);
                continue;
            }
            std::uint64_t n = left_in_chunk_;
            const bool listed = size_cursor_ < sizes_.size();
            std::uint64_t size = fixed_size_;
            if (listed) {
                size = sizes_[size_cursor_];
                std::uint64_t same = 1;
                while (same < n && size_cursor_ + same < sizes_.size() && sizes_[size_cursor_ + same] == size) ++same;
                n = same;
            } else if (fixed_size_ == 0) {
                if (losses_) {
                    losses_->unsized = claimed_ - number_;
                    losses_->first_unsized_number = number_;
                    losses_->first_unsized_chunk = chunk_ + 1;
                    losses_->sizes_listed = sizes_.size();
                }
                ended_ = true;
                continue;
            }
            const std::int64_t delta = deltas_.value(n);
            const std::int64_t offset = offsets_in_time_.value(n);

            // Only the samples that start inside the source and end within 64 bits.
            if (size != 0) {
                const std::uint64_t inside = (source_size_ - position_ - 1) / size + 1;
                n = std::min({n, inside, (std::numeric_limits<std::uint64_t>::max() - position_) / size});
                if (n == 0) {
                    pass_over(left_in_chunk_);
                    continue;
                }
            }
            if (position_ == 0 && size == 0) return fail();
            // Samples of a real file do not overlap, so its bytes hold no more samples than it
            // has bytes; chunks that claim more overlap, and the tables contradict it.
            if (walked_ > source_size_ || n > source_size_ - walked_) return fail();
            const Wide next_decode = Wide{decode_} + Wide{n} * Wide{delta};
            constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
            if (next_decode > kMax || next_decode + std::max<std::int64_t>(offset, 0) > kMax) return fail();

            run = SampleRun{number_, n, position_, size, decode_, delta, offset, 0, chunk_};
            position_ += n * size;
            left_in_chunk_ -= static_cast<std::uint32_t>(n);
            if (listed) size_cursor_ += static_cast<std::size_t>(n);
            deltas_.advance(n);
            offsets_in_time_.advance(n);
            decode_ = static_cast<std::int64_t>(next_decode);
            number_ += n;
            walked_ += n;
            return Step::Run;
        }
    }

private:
    Step fail() {
        bad_ = true;
        ended_ = true;
        return Step::Bad;
    }

    // Moves to the next chunk that holds samples; false when none is left.
    bool enter_chunk() {
        for (;;) {
            if (chunk_run_ && next_chunk_ < chunk_run_->end) {
                chunk_ = next_chunk_++;
                position_ = offsets_[chunk_];
                left_in_chunk_ = chunk_run_->samples_per_chunk;
                if (left_in_chunk_ != 0) return true;
                continue;
            }
            chunk_run_ = chunk_runs_.next();
            if (!chunk_run_) return false;
            next_chunk_ = chunk_run_->first;
        }
    }

    // Passes over the chunk's `n` samples left, which start at or past the source's end. Where
    // their times leave the signed range, no later sample has a time, and the walk ends.
    void pass_over(std::uint32_t n) {
        if (losses_ && losses_->beyond_source == 0) {
            losses_->first_beyond_number = number_;
            losses_->first_beyond_chunk = chunk_ + 1;
            losses_->first_beyond_offset = position_;
        }
        if (losses_) losses_->beyond_source += n;
        left_in_chunk_ -= n;
        size_cursor_ += std::min<std::size_t>(n, sizes_.size() - size_cursor_);
        number_ += n;
        for (std::uint64_t left = n; left != 0;) {
            std::uint64_t k = left;
            const std::int64_t delta = deltas_.value(k);
            const __int128 next_decode = __int128{decode_} + __int128{k} * delta;
            if (next_decode > std::numeric_limits<std::int64_t>::max()) {
                if (losses_) losses_->beyond_source += claimed_ - number_;
                ended_ = true;
                return;
            }
            decode_ = static_cast<std::int64_t>(next_decode);
            deltas_.advance(k);
            left -= k;
        }
        for (std::uint64_t left = n; left != 0;) {
            std::uint64_t k = left;
            offsets_in_time_.value(k);
            offsets_in_time_.advance(k);
            left -= k;
        }
    }

    const std::vector<std::uint64_t>& offsets_;
    ChunkRuns chunk_runs_;
    std::optional<ChunkRun> chunk_run_;
    std::uint32_t next_chunk_ = 0;
    std::uint64_t chunk_ = 0;
    std::uint32_t left_in_chunk_ = 0;
    std::uint64_t position_ = 0;
    const std::vector<std::uint32_t>& sizes_;
    std::uint32_t fixed_size_;
    std::size_t size_cursor_ = 0;
    ValueCursor<Sample, decltype(kDelta)> deltas_;
    ValueCursor<TimeOffset, decltype(kOffset)> offsets_in_time_;
    std::uint64_t source_size_;
    std::uint64_t claimed_;
    WalkLosses* losses_;
    std::int64_t decode_ = 0;
    std::uint64_t number_ = 0;  // samples walked or passed over
    std::uint64_t walked_ = 0;
    bool ended_ = false;
    bool bad_ = false;
};

// The composition end of a run's last sample when nothing follows it in presentation order:
// its own decode end plus its offset.
std::int64_t own_end(const SampleRun& run) {
    return run.decode_time + static_cast<std::int64_t>(run.count) * run.delta + run.offset;
}

std::optional<std::vector<SampleIndex>> build(const TrackInfo& track, const IndexLimits& limits) {
    const auto walk = SampleWalk::plan(track, limits);
    if (!walk) return std::nullopt;
    // Reserved once, at its exact size.
    std::vector<SampleIndex> index;
    index.reserve(static_cast<std::size_t>(walk->samples()));
    // Where the sync table's numbers lie in the index: the walk may pass over samples.
    struct Placed {
        std::uint64_t first;
        std::uint64_t count;
        std::size_t at;
    };
    std::vector<Placed> placed;
    walk->for_each_run([&](const SampleRun& run) {
        if (track.stss) placed.push_back({run.first, run.count, index.size()});
        for (std::uint64_t k = 0; k < run.count; ++k) index.push_back(run.at(k));
        return true;
    });
    for (auto& entry : index) entry.is_sync = !track.stss.has_value();
    if (track.stss) {
        // The plan let through only numbers the tables describe; those of samples the walk
        // passed over name nothing in the index.
        for (const std::uint32_t n : track.stss->samples) {
            const std::uint64_t number = n - 1;
            const auto after = std::upper_bound(placed.begin(), placed.end(), number,
                                                [](std::uint64_t x, const Placed& p) { return x < p.first; });
            if (after == placed.begin()) continue;
            const Placed& run = *std::prev(after);
            if (number < run.first + run.count) index[run.at + static_cast<std::size_t>(number - run.first)].is_sync = true;
        }
    }
    if (index.empty() || walk->in_decode_order()) return index;

    // Composition ends of reordered samples: each ends where the next one in presentation
    // order starts.
    std::vector<std::size_t> order(index.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return index[a].composition_start < index[b].composition_start;
    });
    for (std::size_t k = 0; k + 1 < order.size(); ++k)
        index[order[k]].composition_end = index[order[k + 1]].composition_start;
    return index;
}

}  // namespace

SampleIndex SampleRun::at(std::uint64_t k) const {
    SampleIndex entry;
    entry.byte_start = byte_start + k * size;
    entry.byte_end = entry.byte_start + size;
    entry.decode_time = decode_time + static_cast<std::int64_t>(k) * delta;
    entry.composition_start = entry.decode_time + offset;
    entry.composition_end = k + 1 < count ? entry.composition_start + delta : last_end;
    return entry;
}

std::optional<SampleWalk> SampleWalk::plan(const TrackInfo& track, const IndexLimits& limits) {
    if (!track.stsc || !track.stco || !track.stsz || !track.stts) return std::nullopt;
    VCHECK(track.stco->offsets.size() <= std::numeric_limits<std::uint32_t>::max(), "stco.entry_count is u32");
    const auto chunk_count = static_cast<std::uint32_t>(track.stco->offsets.size());

    // What the tables claim, counted chunk run by chunk run before a sample is walked.
    std::uint64_t claimed = 0;
    ChunkRuns runs(*track.stsc, chunk_count, nullptr);
    while (const auto run = runs.next())
        if (__builtin_add_overflow(claimed, std::uint64_t{run->samples_per_chunk} * (run->end - run->first), &claimed))
            return std::nullopt;

    // One pass over the runs checks the tables and whether presentation follows decoding.
    WalkLosses losses;
    RunSource source(track, limits.source_size, claimed, &losses);
    SampleRun run;
    std::uint64_t samples = 0;
    bool in_order = true;
    std::optional<std::int64_t> last_start;
    for (;;) {
        const RunSource::Step step = source.next(run);
        if (step == RunSource::Step::Bad) return std::nullopt;
        if (step == RunSource::Step::End) break;
        if (last_start && run.composition_start(0) < *last_start) in_order = false;
        last_start = run.composition_start(run.count - 1);
        samples += run.count;
    }
    if (samples > limits.max_entries) return std::nullopt;
    if (track.stss)
        for (const std::uint32_t n : track.stss->samples)
            if (n == 0 || n > claimed) return std::nullopt;
    return SampleWalk(track, limits.source_size, samples, losses, in_order);
}

void SampleWalk::for_each_run(const std::function<bool(const SampleRun&)>& visit) const {
    RunSource source(*track_, source_size_, 0, nullptr);
    std::optional<SampleRun> pending;
    SampleRun run;
    // A run's last sample ends where the next run starts, when presentation follows decoding
    // and no sample lies between them that the walk passed over.
    while (source.next(run) == RunSource::Step::Run) {
        if (pending) {
            const bool next_to = pending->first + pending->count == run.first;
            pending->last_end = in_decode_order_ && next_to ? run.composition_start(0) : own_end(*pending);
            if (!visit(*pending)) return;
        }
        pending = run;
    }
    if (pending) {
        pending->last_end = own_end(*pending);
        visit(*pending);
    }
}

std::optional<std::vector<SampleIndex>> build_sample_table(const TrackInfo& track, const IndexLimits& limits) {
    try {
        return build(track, limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> scaled_time_to_microseconds(std::int64_t time, std::uint64_t timescale) {
    constexpr std::int64_t kMicrosPerSecond = 1'000'000;
    if (timescale == 0 || timescale > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto ts = static_cast<std::int64_t>(timescale);
    std::int64_t whole = 0;
    std::int64_t part = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(time / ts, kMicrosPerSecond, &whole)) return std::nullopt;
    if (__builtin_mul_overflow(time % ts, kMicrosPerSecond, &part)) return std::nullopt;
    if (__builtin_add_overflow(whole, part / ts, &sum)) return std::nullopt;
    return sum;
}

}  // namespace isoboxer::unstable
