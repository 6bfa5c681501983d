// The box tree of Blackmagic clips read over their top-level boxes: the same tree as the
// partial MP4 read gives, on the writer's clips and on clips grown past 10 MiB by a media
// box of a hole, with garbage after their last box or without; and a clip of 40 GiB read
// through the probe's sparse stream, whose bytes read stay those of its boxes, frames and
// IMU entries.
#include "motilog/blackmagic/mod.hpp"
#include "motilog/blackmagic/movie_boxes.hpp"
#include "motilog/blackmagic/quicktime_meta.hpp"
#include "isoboxer/unstable.hpp"
#include "motilog/track_samples.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "track_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using motilog::BlackmagicState;
using motilog::MemoryStream;
using motilog::SeekableStream;
using motilog::probe_testing::CountingStream;
using motilog::probe_testing::kGiB;
using motilog::probe_testing::kMiB;
using motilog::testing::ByteWriter;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path fixtures() { return motilog::testing::writer_fixtures("blackmagic-fixtures", "blackmagic.py"); }

std::vector<std::string> clip_names() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures()))
        if (entry.path().extension() == ".braw") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Where the movie box starts: the writer puts it last, after the media boxes.
std::size_t movie_box_at(const Bytes& clip) {
    std::size_t p = 0;
    while (p + 8 <= clip.size()) {
        std::uint64_t size = motilog::load_u32_be(clip.data() + p);
        if (size == 1) size = motilog::load_u64_be(clip.data() + p + 8);
        if (std::memcmp(clip.data() + p + 4, "moov", 4) == 0) return p;
        if (size == 0) break;
        p += static_cast<std::size_t>(size);
    }
    ADD_FAILURE() << "no movie box";
    return clip.size();
}

// The clip with a 64-bit media box of `hole` zero bytes before its movie box, and `tail`
// after it; no media offset moves.
std::unique_ptr<CountingStream> grown(const Bytes& clip, std::uint64_t hole, const Bytes& tail = {}) {
    const std::size_t moov = movie_box_at(clip);
    const Bytes head(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(moov));
    Bytes rest(clip.begin() + static_cast<std::ptrdiff_t>(moov), clip.end());
    rest.insert(rest.end(), tail.begin(), tail.end());
    auto stream = std::make_unique<CountingStream>(moov + 16 + hole + rest.size());
    stream->put(0, head);
    stream->put(moov, ByteWriter().u32_be(1).text("mdat").u64_be(16 + hole).take());
    stream->put(moov + 16 + hole, rest);
    return stream;
}

std::uint64_t size_of(SeekableStream& stream) {
    const std::uint64_t size = *stream.seek(motilog::SeekFrom::end(0));
    (void)stream.rewind();
    return size;
}

// Both trees, or both failures; a tree as its tracks' kinds and sample tables.
void expect_same_tree(SeekableStream& stream) {
    const std::uint64_t size = size_of(stream);
    const auto ours = motilog::blackmagic::read_movie_boxes(stream, size);
    (void)stream.rewind();
    const auto partial = motilog::read_box_tree(stream, size);
    ASSERT_EQ(ours.has_value(), partial.has_value()) << (ours ? partial.error().message : ours.error().message);
    if (!ours) return;
    ASSERT_EQ(ours->tracks.size(), partial->tracks.size());
    EXPECT_EQ(ours->timescale, partial->timescale);
    for (std::size_t i = 0; i < ours->tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours->tracks[i].track_type, partial->tracks[i].track_type);
        const auto a = isoboxer::unstable::build_sample_table(ours->tracks[i], {});
        const auto b = isoboxer::unstable::build_sample_table(partial->tracks[i], {});
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) continue;
        ASSERT_EQ(a->size(), b->size());
        for (std::size_t k = 0; k < a->size(); ++k) {
            EXPECT_EQ((*a)[k].byte_start, (*b)[k].byte_start);
            EXPECT_EQ((*a)[k].byte_end, (*b)[k].byte_end);
            EXPECT_EQ((*a)[k].composition_start, (*b)[k].composition_start);
            EXPECT_EQ((*a)[k].composition_end, (*b)[k].composition_end);
        }
    }
}

TEST(BlackmagicMovieBoxes, TheTreeOfThePartialRead) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const Bytes garbage(8, 0);  // a box of size 0 and a type of control bytes
    for (const std::string& name : clip_names()) {
        SCOPED_TRACE(name);
        const Bytes clip = motilog::probe_testing::read_file((fixtures() / name).string());
        {
            SCOPED_TRACE("as written");
            MemoryStream stream(clip);
            expect_same_tree(stream);
        }
        {
            // Below 10 MiB as beyond it the garbage is cut, both ways.
            SCOPED_TRACE("garbage after the last box");
            Bytes damaged = clip;
            damaged.insert(damaged.end(), garbage.begin(), garbage.end());
            MemoryStream stream(damaged);
            expect_same_tree(stream);
            EXPECT_TRUE(motilog::blackmagic::read_movie_boxes(stream, damaged.size()).has_value());
        }
        {
            SCOPED_TRACE("grown to 40 MiB");
            expect_same_tree(*grown(clip, 40 * kMiB));
        }
        {
            // Beyond it the garbage is cut, both ways.
            SCOPED_TRACE("grown, with garbage after the last box");
            const auto stream = grown(clip, 40 * kMiB, garbage);
            expect_same_tree(*stream);
            EXPECT_TRUE(motilog::blackmagic::read_movie_boxes(*stream, size_of(*stream)).has_value());
        }
    }
}

TEST(BlackmagicMovieBoxes, AFortyGibClipReadsItsBoxesFramesAndEntriesOnly) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    for (const std::string& name : clip_names()) {
        SCOPED_TRACE(name);
        const Bytes clip = motilog::probe_testing::read_file((fixtures() / name).string());
        BlackmagicState small_state;
        MemoryStream small(clip);
        const auto expected =
            motilog::blackmagic::read_samples(small_state, small, clip.size(), {}, motilog::new_cancel_flag(), {});
        ASSERT_TRUE(expected.has_value());

        const auto large = grown(clip, 40 * kGiB);
        const std::uint64_t size = size_of(*large);
        BlackmagicState state;
        const auto samples = motilog::blackmagic::read_samples(state, *large, size, {}, motilog::new_cancel_flag(), {});
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(state.model, small_state.model);
        EXPECT_EQ(state.frame_readout_time, small_state.frame_readout_time);
        ASSERT_EQ(samples->size(), expected->size());
        for (std::size_t k = 0; k < samples->size(); ++k) {
            const auto& got = (*samples)[k];
            const auto& want = (*expected)[k];
            EXPECT_EQ(got.sample_index, want.sample_index) << k;
            EXPECT_EQ(got.timestamp_ms, want.timestamp_ms) << k;
            EXPECT_EQ(got.duration_ms, want.duration_ms) << k;
            EXPECT_EQ(motilog::probe_testing::texts_of(got), motilog::probe_testing::texts_of(want)) << k;
        }
        // The clip metadata's two 4 MiB windows, one 64 KiB buffer of IMU entries, and of
        // the rest no more than the clip itself: never the ends of the file that a partial
        // read takes (180 MiB each).
        EXPECT_LE(large->bytes_read, 2 * motilog::blackmagic::kQuickTimeMetaWindow + 64 * 1024 + clip.size());
    }
}

}  // namespace
