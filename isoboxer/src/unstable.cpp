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

// The stsc entries as runs of chunks, one at a time; the walk may end early, which is not an
// error.
class ChunkRuns {
public:
    ChunkRuns(const SampleToChunkBox& stsc, std::uint32_t chunk_count) : entries_(stsc.samples), chunks_left_(chunk_count) {}

    std::optional<ChunkRun> next() {
        while (!ended_ && i_ < entries_.size()) {
            const std::size_t i = i_++;
            const SampleToChunk& e = entries_[i];
            std::uint32_t first = 0;
            std::uint32_t end = 0;
            if (i + 1 < entries_.size()) {
                const SampleToChunk& next = entries_[i + 1];
                if (e.first_chunk == next.first_chunk) continue;  // of equal neighbours only the last counts
                if (e.first_chunk == 0 || next.first_chunk == 0 || next.first_chunk <= e.first_chunk) break;
                first = e.first_chunk - 1;
                end = next.first_chunk - 1;
            } else {
                if (e.first_chunk == 0 || chunks_left_ == 0 ||
                    std::uint64_t{e.first_chunk} + chunks_left_ > std::numeric_limits<std::uint32_t>::max())
                    break;
                first = e.first_chunk - 1;
                end = first + chunks_left_;
            }
            const std::uint32_t length = end - first;
            if (length > chunks_left_) break;
            chunks_left_ -= length;
            return ChunkRun{first, end, e.samples_per_chunk};
        }
        ended_ = true;
        return std::nullopt;
    }

private:
    const std::vector<SampleToChunk>& entries_;
    std::size_t i_ = 0;
    std::uint32_t chunks_left_;
    bool ended_ = false;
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
// walk; the same tables give the same runs every time. The checks are those of the index: a
// chunk past the offset table, sizes used up, an end that overflows or is 0, more samples than
// the source has bytes and one, and times beyond the signed range fail the walk; the first
// sample that starts at or past the source's end is its last.
class RunSource {
public:
    enum class Step { Run, End, Bad };

    RunSource(const TrackInfo& track, std::uint64_t source_size)
        : offsets_(track.stco->offsets),
          chunk_count_(static_cast<std::uint32_t>(track.stco->offsets.size())),
          chunk_runs_(*track.stsc, chunk_count_),
          sizes_(track.stsz->sample_sizes),
          fixed_size_(track.stsz->sample_size),
          deltas_(&track.stts->samples, kDelta),
          offsets_in_time_(track.ctts ? &track.ctts->samples : nullptr, kOffset),
          source_size_(source_size) {}

    bool cut() const { return cut_; }

    Step next(SampleRun& run) {
        if (ended_) return bad_ ? Step::Bad : Step::End;
        if (left_in_chunk_ == 0 && !enter_chunk()) return end();
        std::uint64_t n = left_in_chunk_;
        const bool listed = size_cursor_ < sizes_.size();
        std::uint64_t size = fixed_size_;
        if (listed) {
            size = sizes_[size_cursor_];
            std::uint64_t same = 1;
            while (same < n && size_cursor_ + same < sizes_.size() && sizes_[size_cursor_ + same] == size) ++same;
            n = same;
        } else if (fixed_size_ == 0) {
            return fail();
        }
        const std::int64_t delta = deltas_.value(n);
        const std::int64_t offset = offsets_in_time_.value(n);

        // The first sample that starts at or past the source's end is the last one walked.
        bool cut = false;
        if (position_ >= source_size_) {
            n = 1;
            cut = true;
        } else if (size != 0) {
            const std::uint64_t inside = (source_size_ - position_ - 1) / size + 1;  // samples that start inside
            if (inside < n) {
                n = inside + 1;
                cut = true;
            }
        }

        using Wide = __int128;
        const Wide end = Wide{position_} + Wide{n} * Wide{size};
        if (end > Wide{std::numeric_limits<std::uint64_t>::max()} || (position_ == 0 && size == 0)) return fail();
        // Samples of a real file do not overlap, so its bytes hold no more samples than it has
        // bytes; chunks that claim more overlap, and the tables contradict it.
        if (number_ > source_size_ || n - 1 > source_size_ - number_) return fail();
        const Wide next_decode = Wide{decode_} + Wide{n} * Wide{delta};
        constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
        if (next_decode > kMax || next_decode + std::max<std::int64_t>(offset, 0) > kMax) return fail();

        run = SampleRun{number_, n, position_, size, decode_, delta, offset, 0};
        position_ = static_cast<std::uint64_t>(end);
        left_in_chunk_ -= static_cast<std::uint32_t>(n);
        if (listed) size_cursor_ += static_cast<std::size_t>(n);
        deltas_.advance(n);
        offsets_in_time_.advance(n);
        decode_ = static_cast<std::int64_t>(next_decode);
        number_ += n;
        if (cut) {
            cut_ = true;
            ended_ = true;
        }
        return Step::Run;
    }

private:
    Step fail() {
        bad_ = true;
        ended_ = true;
        return Step::Bad;
    }
    Step end() {
        ended_ = true;
        return bad_ ? Step::Bad : Step::End;
    }

    // Moves to the next chunk that holds samples; false when none is left or a chunk lies past
    // the offset table.
    bool enter_chunk() {
        for (;;) {
            if (chunk_run_ && next_chunk_ < chunk_run_->end) {
                const std::uint32_t c = next_chunk_++;
                if (c >= chunk_count_) {
                    bad_ = true;
                    return false;
                }
                position_ = offsets_[c];
                left_in_chunk_ = chunk_run_->samples_per_chunk;
                if (left_in_chunk_ != 0) return true;
                continue;
            }
            chunk_run_ = chunk_runs_.next();
            if (!chunk_run_) return false;
            next_chunk_ = chunk_run_->first;
        }
    }

    const std::vector<std::uint64_t>& offsets_;
    std::uint32_t chunk_count_;
    ChunkRuns chunk_runs_;
    std::optional<ChunkRun> chunk_run_;
    std::uint32_t next_chunk_ = 0;
    std::uint32_t left_in_chunk_ = 0;
    std::uint64_t position_ = 0;
    const std::vector<std::uint32_t>& sizes_;
    std::uint32_t fixed_size_;
    std::size_t size_cursor_ = 0;
    ValueCursor<Sample, decltype(kDelta)> deltas_;
    ValueCursor<TimeOffset, decltype(kOffset)> offsets_in_time_;
    std::uint64_t source_size_;
    std::int64_t decode_ = 0;
    std::uint64_t number_ = 0;
    bool ended_ = false;
    bool cut_ = false;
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
    walk->for_each_run([&](const SampleRun& run) {
        for (std::uint64_t k = 0; k < run.count; ++k) index.push_back(run.at(k));
        return true;
    });
    for (auto& entry : index) entry.is_sync = !track.stss.has_value();
    if (track.stss) {
        // Numbers past a cut index were let through by the plan.
        for (const std::uint32_t n : track.stss->samples)
            if (n <= index.size()) index[n - 1].is_sync = true;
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
    ChunkRuns runs(*track.stsc, chunk_count);
    while (const auto run = runs.next())
        for (std::uint32_t c = run->first; c < run->end; ++c)
            if (__builtin_add_overflow(claimed, std::uint64_t{run->samples_per_chunk}, &claimed)) return std::nullopt;
    if (claimed > limits.max_entries) return std::nullopt;

    // One pass over the runs checks the tables and whether presentation follows decoding.
    RunSource source(track, limits.source_size);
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
    if (track.stss) {
        for (const std::uint32_t n : track.stss->samples) {
            // The sync table may name samples the cut walk no longer holds.
            if (source.cut() && n > samples) continue;
            if (n == 0 || n > samples) return std::nullopt;
        }
    }
    return SampleWalk(track, limits.source_size, samples, source.cut() ? claimed - samples : 0, in_order);
}

void SampleWalk::for_each_run(const std::function<bool(const SampleRun&)>& visit) const {
    RunSource source(*track_, source_size_);
    std::optional<SampleRun> pending;
    SampleRun run;
    // A run's last sample ends where the next run starts, when presentation follows decoding.
    while (source.next(run) == RunSource::Step::Run) {
        if (pending) {
            pending->last_end = in_decode_order_ ? run.composition_start(0) : own_end(*pending);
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
