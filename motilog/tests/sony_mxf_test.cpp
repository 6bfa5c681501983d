// The MXF packet walk, local sets and ANC data elements over files built in memory, and the
// Sony reading of such files: lengths, resynchronisation, truncation, frame rates, and the
// bytes read between large pictures.
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/sony.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::testing;
using namespace motilog::sony::mxf;

Bytes key_bytes(const Key& key) { return {key.begin(), key.end()}; }

const Key kPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
const Key kPictureKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};

Key descriptor_key(std::uint8_t byte14) {
    Key key = kSourceClipKey;
    key[14] = byte14;
    return key;
}

Bytes klv(const Key& key, const Bytes& value) {
    ByteWriter w(key_bytes(key));
    w.u8(0x83).u8(static_cast<std::uint8_t>(value.size() >> 16)).u16_be(static_cast<std::uint16_t>(value.size()));
    return cat({w.take(), value});
}

Bytes pack(std::uint16_t tag, const Bytes& value) {
    ByteWriter w;
    w.u16_be(tag).u16_be(static_cast<std::uint16_t>(value.size()));
    return cat({w.take(), value});
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    ByteWriter w;
    for (auto v : values) w.u32_be(v);
    return w.take();
}

// One ANC packet per payload; `payload_count` overrides the payload sample count.
Bytes anc_element(std::initializer_list<Bytes> payloads) {
    ByteWriter w;
    w.u16_be(static_cast<std::uint16_t>(payloads.size()));
    for (const Bytes& p : payloads) {
        w.u16_be(9).u8(1).u8(4).u16_be(static_cast<std::uint16_t>(p.size())).u32_be(static_cast<std::uint32_t>(p.size())).u32_be(1);
        for (auto b : p) w.u8(b);
    }
    return w.take();
}

Bytes rtmd_payload(const Bytes& packs) { return cat({Bytes{0x43, 0x05, 0x00, 0x00}, packs}); }

Bytes frame(std::uint32_t k, const Bytes& extra_packs = {}) {
    return cat({klv(kPictureKey, Bytes(100, 0xAA)),
                klv(kAncDataKey, anc_element({rtmd_payload(cat({pack(0xE40E, u32s({k})), extra_packs}))}))});
}

struct Walked {
    std::vector<std::pair<Key, std::uint64_t>> packets;
    IoResult<void> result;
};

Walked walk(const Bytes& file, bool read_values = false) {
    MemoryStream stream{Bytes(file)};
    Walked out{{}, {}};
    out.result = read_packets(stream, file.size(), {}, new_cancel_flag(),
                              [&](const Key& key, std::uint64_t length, SeekableStream& value) -> IoResult<Flow> {
                                  out.packets.emplace_back(key, length);
                                  if (read_values) VTRY_VOID(read_value(value, length, file.size()));
                                  return Flow::Continue;
                              });
    return out;
}

TEST(MxfWalk, BerLengths) {
    const std::pair<Bytes, std::uint64_t> cases[] = {
        {{0x05}, 5}, {{0x80}, 0}, {{0x81, 0x07}, 7}, {{0x83, 0x00, 0x01, 0x00}, 256},
        {{0x88, 0, 0, 0, 0, 0, 0, 0, 0x03}, 3},
    };
    for (const auto& [ber, length] : cases) {
        const Bytes file = cat({key_bytes(kPartitionKey), ber, Bytes(length, 0), key_bytes(kPartitionKey), Bytes{0x80}});
        const auto walked = walk(file);
        ASSERT_TRUE(walked.result.has_value());
        ASSERT_EQ(walked.packets.size(), 2u);
        EXPECT_EQ(walked.packets[0].second, length);
    }
    const auto nine = walk(cat({key_bytes(kPartitionKey), Bytes{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
    EXPECT_FALSE(nine.result.has_value());
}

TEST(MxfWalk, GarbageIsPassedOverToTheNextKey) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const Bytes packet = klv(kPartitionKey, {1, 2, 3});
    // The search starts after the 16 bytes read as a key, so the packet that begins inside
    // them is passed over; a lone 0x06 in the garbage, and a run of them, do not stop it.
    const Bytes file = cat({packet, Bytes{0xDE, 0x06, 0xAD}, packet, Bytes(40, 0x06), packet, Bytes{0x06, 0x0E}});
    const auto walked = walk(file);
    ASSERT_TRUE(walked.result.has_value());
    EXPECT_EQ(walked.packets.size(), 2u);
    const auto warnings = capture.find("Unknown ID ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Unknown ID de 06 ad 06 0e 2b 34 02 05 01 01 0d 01 02 01 01  at 0x00000017");
    EXPECT_EQ(warnings[0].target, "motilog::sony::mxf");
}

TEST(MxfWalk, TruncationInsideASkippedValueEndsTheWalkButFailsARead) {
    const Bytes file = cat({klv(kPartitionKey, {1}), key_bytes(kPartitionKey), Bytes{0x83, 0x01, 0x00, 0x00}, Bytes(10, 0)});
    const auto skipped = walk(file);
    EXPECT_TRUE(skipped.result.has_value());
    EXPECT_EQ(skipped.packets.size(), 2u);
    const auto read = walk(file, true);
    ASSERT_FALSE(read.result.has_value());
    EXPECT_EQ(read.result.error().message, "failed to fill whole buffer");
    // A file that ends inside a key is walked to there.
    EXPECT_TRUE(walk(cat({klv(kPartitionKey, {1}), Bytes{0x06, 0x0E, 0x2B}})).result.has_value());
}

TEST(MxfLocalSet, ItemsAtTheirFixedWidths) {
    auto set = parse_local_set(pack(0x3001, u32s({50, 1})));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->at(LocalSetItem::SampleRate), 50.0);
    EXPECT_TRUE(parse_local_set(pack(0x3001, u32s({50, 0})))->at(LocalSetItem::SampleRate).is_null());
    // The length field says 6, the item is read as 4 bytes and the next one follows 8 bytes on.
    const Bytes odd = cat({Bytes{0x32, 0x08, 0x00, 0x06}, u32s({1080}), pack(0x3203, u32s({1920}))});
    set = parse_local_set(odd);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->at(LocalSetItem::DisplayHeight), 1080u);
    EXPECT_EQ(set->at(LocalSetItem::StoredWidth), 1920u);
    EXPECT_TRUE(parse_local_set({})->empty());
    EXPECT_EQ(parse_local_set(Bytes{1, 2, 3}).error().message, "failed to fill whole buffer");
    EXPECT_EQ(parse_local_set(Bytes{0x30, 0x01, 0x00, 0x08, 0, 0}).error().message, "failed to fill whole buffer");
    EXPECT_EQ(parse_local_set(cat({pack(0x320C, {1, 2}), pack(0x1503, {1})}))->size(), 1u);
}

// A set whose items are followed by zeros (a hole, or a zero-filled region) reads as its items;
// one that claims more than any set holds is refused unread.
TEST(MxfLocalSet, ZerosAfterTheItemsAndDamagedLengths) {
    const Bytes items = cat({pack(0x3001, u32s({50, 1})), pack(0x3209, u32s({1920}))});
    probe_testing::CountingStream stream(kMaxLocalSetBytes + 1024);
    stream.put(0, items);
    auto set = read_local_set(stream, kMaxLocalSetBytes);
    ASSERT_TRUE(set.has_value()) << set.error().debug_text();
    EXPECT_EQ(set->size(), 2u);
    EXPECT_EQ(set->at(LocalSetItem::DisplayWidth), 1920u);
    EXPECT_EQ(stream.bytes_read, kMaxLocalSetBytes);
    // Zeros up to a length that is no whole number of items: the last item is cut.
    ASSERT_TRUE(stream.seek(SeekFrom::start(0)));
    EXPECT_EQ(read_local_set(stream, items.size() + 4002).error().message, "failed to fill whole buffer");

    ASSERT_TRUE(stream.seek(SeekFrom::start(0)));
    stream.bytes_read = 0;
    const auto damaged = read_local_set(stream, kMaxLocalSetBytes + 1);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(stream.bytes_read, 0u);
}

TEST(MxfAncData, RealTimeMetadataPayloads) {
    const Bytes twenty(20, 0x5A);
    EXPECT_EQ(*parse_index_table(anc_element({cat({Bytes{0x43, 0x05, 0x01, 0x02}, twenty})})), twenty);
    EXPECT_TRUE(parse_index_table(anc_element({cat({Bytes{0x41, 0x05, 0x01, 0x02}, twenty})}))->empty());
    EXPECT_TRUE(parse_index_table(Bytes{0x00, 0x00})->empty());
    EXPECT_FALSE(parse_index_table(Bytes{0x00}).has_value());
    // More packets than the element can hold headers for.
    EXPECT_FALSE(parse_index_table(Bytes{0x10, 0x00, 0, 0, 0}).has_value());

    // A payload sample count of 6 in an array of 8: two bytes of the first packet are cut, the
    // next packet still starts after the whole array.
    ByteWriter w;
    w.u16_be(2);
    w.u16_be(9).u8(1).u8(4).u16_be(6).u32_be(8).u32_be(1);
    for (auto b : Bytes{0x43, 0x05, 0, 0, 1, 2, 3, 4}) w.u8(b);
    w.u16_be(9).u8(1).u8(4).u16_be(5).u32_be(5).u32_be(1);
    for (auto b : Bytes{0x43, 0x05, 0, 0, 9}) w.u8(b);
    EXPECT_EQ(*parse_index_table(w.bytes()), (Bytes{1, 2, 9}));
    // An array of 0x40000002 elements of 4 bytes wraps to 8 in 32 bits, and the data ends first.
    ByteWriter huge;
    huge.u16_be(1).u16_be(9).u8(1).u8(4).u16_be(8).u32_be(0x40000002).u32_be(4);
    for (auto b : Bytes{0x43, 0x05, 0, 0, 7}) huge.u8(b);
    EXPECT_EQ(*parse_index_table(huge.bytes()), Bytes{7});
}

struct SonyMxf {
    std::vector<TelemetrySample> samples;
    IoResult<void> result;
};

SonyMxf read_mxf(const Bytes& file, ParseOptions options = {}) {
    MemoryStream stream{Bytes(file)};
    SonyState state;
    auto samples = sony::read_samples(state, stream, file.size(), {}, new_cancel_flag(), options);
    if (!samples) return {{}, vbase::err(samples.error())};
    return {std::move(samples).value(), {}};
}

Bytes partition() { return klv(kPartitionKey, Bytes(88, 0)); }

TEST(SonyMxfRead, FrameRateFromDescriptorOrTags) {
    Bytes plain = partition();
    for (std::uint32_t k = 0; k < 3; ++k) plain = cat({plain, frame(k)});
    auto read = read_mxf(plain);
    ASSERT_EQ(read.samples.size(), 3u);
    EXPECT_DOUBLE_EQ(read.samples[2].timestamp_ms, 80.0);  // 25 fps without a rate
    EXPECT_DOUBLE_EQ(read.samples[2].duration_ms, 40.0);

    Bytes ntsc = cat({partition(), klv(descriptor_key(0x51), cat({pack(0x3001, u32s({30000, 1001}))}))});
    for (std::uint32_t k = 0; k < 3; ++k) ntsc = cat({ntsc, frame(k)});
    read = read_mxf(ntsc);
    ASSERT_EQ(read.samples.size(), 3u);
    EXPECT_DOUBLE_EQ(read.samples[2].timestamp_ms, 2 * 1001.0 / 30.0);

    // A zero rate in a descriptor, or a frame-rate tag of 0, leaves the rate in force.
    Bytes zero = cat({partition(), klv(descriptor_key(0x28), pack(0x3001, u32s({0, 1})))});
    zero = cat({zero, frame(0), frame(1, pack(0x8106, u32s({0, 1}))), frame(2)});
    read = read_mxf(zero);
    ASSERT_EQ(read.samples.size(), 3u);
    EXPECT_DOUBLE_EQ(read.samples[2].timestamp_ms, 80.0);
}

TEST(SonyMxfRead, DamagedElementsCostTheirOwnFrameAndCutValuesEndTheReading) {
    const Bytes bad = klv(kAncDataKey, anc_element({rtmd_payload({0x80})}));
    const auto read = read_mxf(cat({partition(), frame(0), bad, frame(1)}));
    ASSERT_TRUE(read.result.has_value());
    ASSERT_EQ(read.samples.size(), 2u);
    EXPECT_EQ(read.samples[1].sample_index, 1u);
    EXPECT_DOUBLE_EQ(read.samples[1].timestamp_ms, 40.0);

    // An element whose packet count claims more than it holds, or whose packet header is cut,
    // is passed over with a warning, like one whose blocks do not decode.
    const Bytes descriptor_cut = cat({key_bytes(descriptor_key(0x51)), Bytes{0x83, 0x00, 0x10, 0x00}, Bytes(8, 0)});
    const Bytes anc_cut = cat({key_bytes(kAncDataKey), Bytes{0x83, 0x00, 0x10, 0x00}, Bytes(8, 0)});
    const Bytes clip_cut = cat({key_bytes(kSourceClipKey), Bytes{0x83, 0x00, 0x10, 0x00}, Bytes(8, 0)});
    const struct {
        const char* name;
        Bytes file;
        std::size_t samples;
        const char* warning;
    } cases[] = {
        {"packet count beyond the element", cat({partition(), frame(0), klv(kAncDataKey, Bytes{0x01, 0xF4, 0, 0}), frame(1)}),
         2, "ANC element at 0x"},
        {"second packet header cut", cat({partition(), frame(0), klv(kAncDataKey, [] {
             // Two packets; the first one's array of 20 bytes runs past the element's 30.
             ByteWriter w;
             w.u16_be(2).u16_be(9).u8(1).u8(4).u16_be(0).u32_be(1).u32_be(20);
             return cat({w.take(), Bytes(14, 0)});
         }()), frame(1)}),
         2, "ANC element at 0x"},
        // A file that ends inside a value it reads keeps the frames before it.
        {"cut inside an ANC element", cat({partition(), frame(0), frame(1), anc_cut}), 2, "reading stops there"},
        {"cut inside a picture descriptor", cat({partition(), frame(0), descriptor_cut}), 1, "reading stops there"},
        // A source clip set is not read: a cut there is a cut inside a skipped value.
        {"cut inside a source clip set", cat({partition(), frame(0), clip_cut}), 1, nullptr},
    };
    for (const auto& c : cases) {
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto r = read_mxf(c.file);
        ASSERT_TRUE(r.result.has_value()) << c.name << ": " << r.result.error().message;
        ASSERT_EQ(r.samples.size(), c.samples) << c.name;
        for (std::size_t k = 0; k < c.samples; ++k) {
            EXPECT_EQ(r.samples[k].sample_index, k) << c.name;
            EXPECT_DOUBLE_EQ(r.samples[k].timestamp_ms, 40.0 * static_cast<double>(k)) << c.name;
        }
        if (c.warning) {
            const auto warnings = capture.find(c.warning);
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_EQ(warnings[0].target, "motilog::sony") << c.name;
        }
    }
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    (void)read_mxf(cat({partition(), frame(0), klv(kAncDataKey, Bytes{0x01, 0xF4, 0, 0})}));
    ASSERT_EQ(capture.find("ANC element").size(), 1u);
    const std::size_t value_at = partition().size() + frame(0).size() + 16 + 4;  // after key and length
    EXPECT_EQ(capture.find("ANC element")[0].message,
              fmt::format("ANC element at 0x{:08x} skipped: 500 ANC packets need 7000 bytes, the element has 4", value_at));
}

// Pictures of 1 MiB, larger than the walk's buffer, between the ANC elements: each skip is a
// seek, after which only the next elements' keys, lengths and the ANC value are read. The
// samples are those of the same frames with small pictures.
TEST(SonyMxfRead, LargePicturesAreSkippedWithoutReadingAhead) {
    constexpr std::uint32_t kFrames = 20;
    constexpr std::uint32_t kPicture = 1 << 20;
    const Bytes picture_head = cat({key_bytes(kPictureKey), Bytes{0x83, kPicture >> 16 & 0xFF, kPicture >> 8 & 0xFF, kPicture & 0xFF}});
    const auto anc = [](std::uint32_t k) { return klv(kAncDataKey, anc_element({rtmd_payload(pack(0xE40E, u32s({k})))})); };
    Bytes dense = partition();
    std::vector<std::pair<std::uint64_t, Bytes>> written{{0, partition()}};
    std::uint64_t at = partition().size();
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        dense = cat({dense, frame(k)});
        written.emplace_back(at, picture_head);
        at += picture_head.size() + kPicture;
        written.emplace_back(at, anc(k));
        at += anc(k).size();
    }
    probe_testing::CountingStream sparse(at);
    for (auto& [offset, bytes] : written) sparse.put(offset, std::move(bytes));

    SonyState state;
    const auto samples = sony::read_samples(state, sparse, at, {}, new_cancel_flag(), {});
    ASSERT_TRUE(samples.has_value());
    const auto expected = read_mxf(dense);
    ASSERT_EQ(samples->size(), kFrames);
    ASSERT_EQ(expected.samples.size(), kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        EXPECT_EQ((*samples)[k].timestamp_ms, expected.samples[k].timestamp_ms) << k;
        EXPECT_EQ(probe_testing::texts_of((*samples)[k]), probe_testing::texts_of(expected.samples[k])) << k;
    }
    // One buffer at the start, then per frame the ANC element and, twice, the bytes of a key
    // and the longest length read after a skip: far below a buffer a frame.
    const std::uint64_t per_frame = anc(0).size() + 2 * (16 + 9);
    EXPECT_LE(sparse.bytes_read, 128 * 1024 + kFrames * per_frame);
}

TEST(SonyMxfRead, AncElementsAreReadAsFarAsTheirMetadataIsUsed) {
    // An element of two packets that claims 256 MiB of holes: its packs end at their end tag
    // in the first packet, and the second's header lies in the holes, so nothing after that
    // header is read, and nothing is held.
    constexpr std::uint64_t kClaimed = 256ULL << 20;
    const Bytes packs = cat({pack(0xE40E, u32s({7})), Bytes{0x00, 0x00}});
    Bytes element = anc_element({rtmd_payload(packs)});
    element[1] = 2;
    const Bytes head = cat({partition(), key_bytes(kAncDataKey), Bytes{0x84, 0x10, 0x00, 0x00, 0x00}, element});
    probe_testing::CountingStream sparse(head.size() + kClaimed);
    sparse.put(0, head);
    SonyState state;
    const auto samples = sony::read_samples(state, sparse, head.size() + kClaimed, {}, new_cancel_flag(), {});
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 1u);
    const auto dense = read_mxf(cat({partition(), klv(kAncDataKey, anc_element({rtmd_payload(packs)}))}));
    ASSERT_EQ(dense.samples.size(), 1u);
    EXPECT_EQ(probe_testing::texts_of(samples->front()), probe_testing::texts_of(dense.samples.front()));
    // One buffer, and the first bytes read to tell the format.
    EXPECT_LE(sparse.bytes_read, 128u * 1024 + head.size());

    // A packet header cut short after the end tag still costs the element its frame.
    EXPECT_TRUE(read_mxf(cat({partition(), klv(kAncDataKey, element)})).samples.empty());
}

TEST(SonyMxfRead, FirstSampleOnly) {
    ParseOptions options;
    options.first_sample_only = true;
    const auto read = read_mxf(cat({partition(), frame(0), frame(1), frame(2)}), options);
    EXPECT_EQ(read.samples.size(), 1u);
}

}  // namespace
