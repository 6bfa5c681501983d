// ESP logs: the block decoder against an encoder of the same model, and the reader's
// records, timing and recovery.
#include "motilog/esplog/mini_decompressor.hpp"
#include "motilog/esplog/mod.hpp"
#include "support/esplog_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
namespace md = motilog::esplog::mini_decompressor;
using motilog::testing::Bytes;
using motilog::testing::encode_esp_block;
using motilog::testing::EspLogWriter;
using motilog::testing::EspSymbols;
using motilog::testing::LogCapture;
using motilog::testing::readings;
using motilog::testing::tag_value;
using Readings = std::vector<TimeVector3<double>>;

// The decoder reads from a fixed array of kBufferSize bytes, so the block goes to the front and
// zeros fill the rest. A longer block would be cut here without notice, which is why the round
// trip asserts the encoded size before it calls this.
std::array<std::uint8_t, md::kBufferSize> buffer_of(const Bytes& block) {
    std::array<std::uint8_t, md::kBufferSize> b{};
    std::copy_n(block.begin(), std::min(block.size(), b.size()), b.begin());
    return b;
}

// The running values the symbols give, stored triple by triple (skip triples applied only).
std::vector<md::Triple> expected_values(const EspSymbols& triples, unsigned shift, md::Triple& running) {
    std::vector<md::Triple> out;
    for (const auto& t : triples) {
        bool skip = false;
        for (int axis = 0; axis < 3; ++axis) {
            // Only the low byte counts, read as signed: 128 is 0x80 and becomes -128, while -127
            // is 0x81 and stays -127.
            const std::int64_t delta = static_cast<std::int8_t>(static_cast<std::uint8_t>(t[axis] & 0xFF));
            // The shift runs on an unsigned 64-bit value and then keeps the low 32 bits. A delta
            // of -1 at shift 31 gives 0x80000000, and bits pushed past the top are dropped.
            const auto shifted = static_cast<std::uint32_t>(static_cast<std::uint64_t>(delta) << shift);
            // Adding as unsigned makes a sum beyond the 32-bit range wrap; the same sum on signed
            // values would be undefined.
            running[axis] = static_cast<std::int32_t>(static_cast<std::uint32_t>(running[axis]) + shifted);
            // Either 127 or -127 on one axis marks the whole triple. The symbol 128 does not,
            // although its delta is as large.
            skip = skip || t[axis] == 127 || t[axis] == -127;
        }
        // The caller's running value has moved even for a skipped triple, so the next stored
        // triple includes its delta.
        if (!skip) out.push_back(running);
    }
    return out;
}

// Pins the model at scale 6 to exact numbers. A symbol s owns the slots from cdf(s) up to, but not
// including, cdf(s + 1), out of 32768. Symbol 0 owns 8143 to 24623, which is 16481 slots, or about
// half.
TEST(EspBlock, ModelCheckValues) {
    const double b = md::scale_parameter(6);
    EXPECT_EQ(b, std::sqrt(0.5));
    EXPECT_EQ(md::cdf(b, -1), 2075u);
    EXPECT_EQ(md::cdf(b, 0), 8143u);
    EXPECT_EQ(md::cdf(b, 1), 24624u);
    // The largest symbol, 128, starts at 32767 and the table ends at 32768, so it keeps exactly
    // one slot. A model that let it round to zero width could not code it at all.
    EXPECT_EQ(md::cdf(b, 128), 32767u);
    EXPECT_EQ(md::cdf(b, -128), 0u);
    EXPECT_EQ(md::cdf(b, 129), 32768u);
    // Slots on both sides of each boundary above, plus the two ends: 2074 is the last slot below
    // symbol -1 and 2075 is its first.
    for (std::uint32_t slot : {0u, 1u, 2074u, 2075u, 8142u, 8143u, 24623u, 24624u, 32767u}) {
        const int s = md::decode_symbol(b, slot);
        EXPECT_LE(md::cdf(b, s), slot);
        EXPECT_LT(slot, md::cdf(b, s + 1));
    }
    EXPECT_EQ(md::decode_symbol(b, 8143), 0);
    EXPECT_EQ(md::decode_symbol(b, 32767), 128);
    EXPECT_EQ(md::decode_symbol(b, 0), -128);
}

// Encodes 40 triples for each pair of scale and shift and checks both decoders against values
// worked out without the bit stream.
TEST(EspBlock, RoundTripsOverEveryShiftAndScale) {
    // The fixed seed gives the same triples on each run with one standard library, so a failing
    // scale and shift can be repeated.
    std::mt19937 rng(20261227);
    // The range leaves out 127 and -127, which mark a skipped triple, and -128, which is the
    // escape. Such symbols come in only where they are set by hand below.
    std::uniform_int_distribution<int> symbol(-126, 126);
    for (unsigned scale = 0; scale < md::kScaleCount; ++scale)
        for (unsigned shift = 0; shift < 32; ++shift) {
            EspSymbols triples(40);
            for (auto& t : triples)
                for (int& s : t) s = symbol(rng) / (scale < 6 ? 20 : 1);  // narrow models code big deltas dearly
            triples[5] = {127, 0, 3};    // applied, not stored
            triples[9] = {-2, -127, 1};  // likewise
            triples[11] = {128, 1, -1};  // 128 is a delta of -128
            const Bytes block = encode_esp_block(triples, shift, scale);
            ASSERT_LE(block.size(), md::kBufferSize);
            // The three axes start at a small positive, a small negative and a large value, so
            // large shifts carry sums past the 32-bit range and test the wrapping.
            md::Triple running{5, -7, 1 << 30};
            // The copy has to be taken before expected_values, which moves `running` on to the
            // value after the block.
            md::Triple start = running;
            const auto want = expected_values(triples, shift, running);
            // Two of the 40 triples are skipped, so there are 38 slots. The decoder is told by the
            // slot count how many triples to store.
            std::vector<md::Triple> slots(want.size());
            const auto buffer = buffer_of(block);
            const auto got = md::decode_block(start, buffer, slots);
            ASSERT_TRUE(got) << "scale " << scale << " shift " << shift;
            // The buffer is padded with zeros after the block, so this shows that the decoder
            // finds the block's end by itself; a reader would otherwise start the next record at
            // the wrong byte.
            EXPECT_EQ(got->consumed, block.size());
            EXPECT_EQ(got->stored, want.size());
            // The running value includes the deltas of skipped triples, unlike the slots.
            EXPECT_EQ(got->running, running);
            EXPECT_EQ(slots, want) << "scale " << scale << " shift " << shift;

            std::vector<md::Triple> again(want.size());
            // The uncached decoder starts from the same value and must agree in both bytes
            // consumed and triples, so a wrong cache entry shows up as a difference between the
            // two.
            const auto reference = md::decode_block_uncached(start, buffer, again);
            ASSERT_TRUE(reference);
            EXPECT_EQ(reference->consumed, got->consumed);
            EXPECT_EQ(again, slots);
        }
}

// Each refused block differs in one respect from the accepted one decoded first, so a failure
// points to that one cause.
TEST(EspBlock, BlocksThatFail) {
    const EspSymbols triples{{1, 2, 3}, {-1, 0, 4}};
    std::vector<md::Triple> slots(2);
    const auto decode = [&](const Bytes& block) {
        const auto buffer = buffer_of(block);
        return md::decode_block({}, buffer, slots);
    };
    EXPECT_TRUE(decode(encode_esp_block(triples, 0, 6)));
    // The last argument replaces the checksum. The sum is kept in three bits, 9 modulo 8 being 1,
    // so 7 cannot match.
    EXPECT_FALSE(decode(encode_esp_block(triples, 0, 6, 7)));  // the sum is 9: checksum 1
    EXPECT_FALSE(decode(encode_esp_block({{1, -128, 3}, {0, 0, 0}}, 0, 6)));  // escape
    Bytes big_scale = encode_esp_block(triples, 0, 6);
    // The second byte holds the checksum in its top three bits and the scale in the low five. The
    // mask keeps the checksum, so the block is refused for its scale of 16 alone.
    big_scale[1] = static_cast<std::uint8_t>((big_scale[1] & 0xE0) | 16);
    EXPECT_FALSE(decode(big_scale));

    // No slots: only the header is consumed, when its checksum bits are 0.
    std::vector<md::Triple> none;
    // With no symbols the sum is 0, so the checksum bits must be 0 too. A second byte of 15
    // passes, 15 | 0x20 has a checksum of 1 and fails, and 16 is one past the largest scale
    // accepted.
    const auto header = [&](std::uint8_t second) {
        const auto buffer = buffer_of(Bytes{0, second, 1, 2, 3, 4});
        return md::decode_block({}, buffer, none);
    };
    ASSERT_TRUE(header(15));
    EXPECT_EQ(header(15)->consumed, 6u);
    EXPECT_FALSE(header(15 | 0x20));
    EXPECT_FALSE(header(16));
}

// The outcome of one reader run: either `sample` or `error` is set, and `log` holds the lines
// captured under the reader's own log name in both cases.
struct Read {
    std::optional<TelemetrySample> sample;
    std::optional<IoError> error;
    std::vector<std::string> log;
};

Read read(SeekableStream& stream, std::uint64_t size, const CancelFlag& cancel = new_cancel_flag()) {
    // The capture has to exist before the reader runs, or the lines it logs while decoding would
    // be missed.
    LogCapture capture("motilog::esplog");
    auto result = esplog::read_samples(stream, size, {}, cancel, {});
    Read out;
    out.log = capture.lines();
    if (result.has_value()) {
        EXPECT_EQ(result.value().size(), 1u);
        out.sample = result.value().at(0);
    } else {
        out.error = result.error();
    }
    return out;
}

// The stream borrows `bytes` instead of copying them. This is fine for a temporary argument too,
// since it lives until the call has returned.
Read read(const Bytes& bytes, const CancelFlag& cancel = new_cancel_flag()) {
    auto stream = MemoryStream::borrowing(bytes);
    return read(stream, bytes.size(), cancel);
}

// `n` samples a block, each axis stepping by `step` (a symbol at shift 0).
EspSymbols steps(std::size_t n, int step) { return EspSymbols(n, {step, 0, -step}); }

// Two stretches of 100 samples, each closed by a duration of 100000 microseconds, so samples lie 1
// ms apart. The duration follows its block because it is what gives the block's samples their
// times.
Bytes two_stretches() {
    return EspLogWriter()
        .settings(100)
        .block(encode_esp_block(steps(100, 1), 0, 6))
        .duration(100000)
        .block(encode_esp_block(steps(100, 1), 0, 6))
        .duration(100000)
        .bytes();
}

TEST(EspLogRead, StretchesAreTimedEvenly) {
    const auto r = read(two_stretches());
    ASSERT_TRUE(r.sample);
    const auto& gyro = readings(*r.sample, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 200u);
    // The second stretch carries on from the first: sample 100 is at 0.1 s and sample 199 at 0.199
    // s.
    for (std::size_t i = 0; i < gyro.size(); ++i) EXPECT_NEAR(gyro[i].t, i * 0.001, 1e-12);
    EXPECT_EQ(r.sample->timestamp_ms, 0.0);
    // The duration runs from the first sample to the last, so it is 199 ms and not the 200 ms that
    // the two stretches cover.
    EXPECT_NEAR(r.sample->duration_ms, 199.0, 1e-9);
    // Reaching the end of the log between two records is a normal end and logs nothing.
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(*tag_value<TagValueKind::String>(*r.sample, TagGroup::Gyroscope, TagKey::Orientation), "xyz");
    EXPECT_EQ(*tag_value<TagValueKind::String>(*r.sample, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(*r.sample, TagGroup::Accelerometer, TagKey::Unit), "g");
}

TEST(EspLogRead, GyroscopeFactorAndAccelerometerScale) {
    // A raw 1000 (one step of 125 at shift 3) at the last of 200 samples over 200 ms.
    EspSymbols triples(200, {0, 0, 0});
    // All other deltas are 0, so only the last sample differs from zero: 125 shifted left by 3 is
    // 1000.
    triples[199] = {125, -125, 0};
    const auto r = read(EspLogWriter()
                            .settings(200)
                            .accel_count(2)
                            .accel({{32767, -32768, 0}, {1, 2, 3}})
                            .block(encode_esp_block(triples, 3, 6))
                            .duration(200000)
                            .offset(-50000)
                            .orientation("YxZ")
                            .bytes());
    ASSERT_TRUE(r.sample);
    // Written in the same order of operations as the result must have, because the readings are
    // compared exactly below; regrouping the factors could change the last bit. The rate is 200
    // samples in 0.2 s, or 1000 per second.
    const double f = ((((200.0 / 200000.0) * 1000000.0) * 180.0) / 3.141592653589793) * std::ldexp(1.0, -27);
    EXPECT_NEAR(f, 0.000426886823, 1e-12);
    const auto& gyro = readings(*r.sample, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 200u);
    EXPECT_EQ(gyro[199].x, 1000 * f);
    EXPECT_NEAR(gyro[199].x, 0.4269, 1e-4);
    EXPECT_EQ(gyro[199].y, -1000 * f);
    const auto& accel = readings(*r.sample, TagGroup::Accelerometer);
    ASSERT_EQ(accel.size(), 2u);
    EXPECT_EQ(accel[0].x, 16.0);
    // The scale is 16 / 32767, so the positive limit is exactly 16 and -32768 lands slightly
    // beyond -16.
    EXPECT_EQ(accel[0].y, -16.000488296151616);
    // The two accelerometer samples share the 0.2 s stretch evenly, and the offset record in the
    // log does not move them.
    EXPECT_DOUBLE_EQ(accel[1].t, 0.1);  // half the stretch
    EXPECT_EQ(*tag_value<TagValueKind::String>(*r.sample, TagGroup::Accelerometer, TagKey::Orientation), "YxZ");
}

TEST(EspLogRead, EndsAndFailures) {
    const Bytes whole = two_stretches();
    // The first stretch is complete and is kept. The second block decodes, but its samples wait
    // for a duration that breaks off, so they are dropped.
    Bytes cut(whole.begin(), whole.end() - 2);  // inside the last duration
    const auto r = read(cut);
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(readings(*r.sample, TagGroup::Gyroscope).size(), 100u);  // the second block never timed
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_TRUE(r.log[0].starts_with("warn Unknown error during decode: failed to fill whole buffer")) << r.log[0];

    const auto revision = read(EspLogWriter().settings(4, 2).bytes());
    ASSERT_TRUE(revision.error);
    // The decode error is only a warning. The error line follows because nothing had been decoded
    // by then.
    EXPECT_EQ(revision.log, (std::vector<std::string>{"warn Unknown error during decode: Unsupported algo revision",
                                                      "error No samples decoded"}));

    // Untimed samples do not count as samples, so a block with no duration after it ends in an
    // error.
    const auto untimed = read(EspLogWriter().settings(100).block(encode_esp_block(steps(100, 1), 0, 6)).bytes());
    ASSERT_TRUE(untimed.error);
    EXPECT_EQ(untimed.error->kind, IoErrorKind::Other);
    EXPECT_EQ(untimed.error->message, "Could not decode any samples in this log file");

    const auto cancel = new_cancel_flag();
    // The flag is set before the read starts, so the reader stops with nothing and reports the
    // same error as a log without samples.
    cancel->store(true);
    const auto cancelled = read(whole, cancel);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->message, "Could not decode any samples in this log file");

    const auto short_magic = read(Bytes{'E', 's', 'p'});
    ASSERT_TRUE(short_magic.error);
    // Three bytes cannot fill the magic, and this failure is passed on as it is: it keeps its own
    // kind and logs no warning, unlike a failure among the records.
    EXPECT_EQ(short_magic.error->kind, IoErrorKind::UnexpectedEof);
    EXPECT_TRUE(short_magic.log.empty());

    // A zero duration has no rate for the pending gyroscope samples: they go.
    const auto zero = read(EspLogWriter()
                               .settings(100)
                               .block(encode_esp_block(steps(100, 1), 0, 6))
                               .duration(0)
                               .block(encode_esp_block(steps(100, 1), 0, 6))
                               .duration(100000)
                               .bytes());
    ASSERT_TRUE(zero.sample);
    EXPECT_EQ(readings(*zero.sample, TagGroup::Gyroscope).size(), 100u);
    // The zero stretch does not advance the clock either, so the samples of the second block start
    // at 0.
    EXPECT_EQ(readings(*zero.sample, TagGroup::Gyroscope)[0].t, 0.0);
}

// A stream that hands out one byte per read, as some host streams may.
class TrickleStream final : public SeekableStream {
public:
    // The inner stream borrows the bytes, so the caller's vector must outlive this object.
    explicit TrickleStream(const Bytes& bytes) : inner_(MemoryStream::borrowing(bytes)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        // An empty span stays empty, as `first` must not be asked for more than the span holds.
        return inner_.read(into.first(std::min<std::size_t>(into.size(), 1)));
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override { return inner_.seek(to); }

private:
    MemoryStream inner_;
};

// A reader that took one short read for the end of the file, or for a full buffer, would lose or
// garble records here.
TEST(EspLogRead, AStreamOfShortReadsGivesTheSameSamples) {
    const Bytes bytes = two_stretches();
    TrickleStream trickle(bytes);
    const auto slow = read(trickle, bytes.size());
    const auto fast = read(bytes);
    ASSERT_TRUE(slow.sample);
    ASSERT_TRUE(fast.sample);
    EXPECT_EQ(readings(*slow.sample, TagGroup::Gyroscope), readings(*fast.sample, TagGroup::Gyroscope));
    EXPECT_EQ(readings(*slow.sample, TagGroup::Gyroscope).size(), 200u);
}

TEST(EspLogRead, ThroughTheProbe) {
    const Bytes bytes = two_stretches();
    auto stream = MemoryStream::borrowing(bytes);
    auto result = detect_and_parse_stream(stream, bytes.size(), "/logs/imu.bin", {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().camera_type.kind(), CameraType::EspLog);
    ASSERT_TRUE(result.value().samples);
    EXPECT_EQ(readings(result.value().samples->at(0), TagGroup::Gyroscope).size(), 200u);

    // A log that gives no sample is still this format, without samples.
    const std::string text = "EspLog0 and a record";
    // This stream owns its bytes, unlike the borrowing ones above. They begin with the format's
    // magic, but what follows yields no samples.
    MemoryStream failing(Bytes(text.begin(), text.end()));
    auto empty = detect_and_parse_stream(failing, text.size(), "/logs/imu.bin", {}, new_cancel_flag(), {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty.value().camera_type.kind(), CameraType::EspLog);
    EXPECT_FALSE(empty.value().samples);
}

}  // namespace
