/*
 * Checks the compact text form of a record from outside: a record becomes a CBOR map, the map a
 * zlib stream, the stream basE91 text, and decoding undoes those steps in reverse. The tests
 * either round-trip whole records or build one layer by hand, spoil it, and wrap it in the layers
 * above so that the damage reaches the intended stage. Each failing stage has its own error kind:
 * NotFound for empty text, InvalidInput for the zlib layer, Other for the CBOR payload and
 * OutOfMemory for the size cap.
 */
#include "file_metadata_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"
#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/util/base91.hpp"
#include "vantorix_core/util/zlib_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string_view>

namespace file_metadata_test {
namespace {

using vantorix_core::gyro_source::base91_deflate_decode;
using vantorix_core::gyro_source::decode_file_metadata;
using vantorix_core::gyro_source::encode_file_metadata;
using vantorix_core::gyro_source::encode_file_metadata_cbor;
using vantorix_core::gyro_source::FileMetadataError;
using vantorix_core::util::base91_decode;
using vantorix_core::util::base91_encode;
using vantorix_core::util::zlib_deflate;
using Kind = FileMetadataError::Kind;

// The 91 characters of basE91: 62 letters and digits plus 29 marks. Space, apostrophe, hyphen and
// backslash are not among them, which is why the skipping test can use the first three as noise.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";

// Wraps any payload bytes, valid CBOR or not, in intact outer layers, so a decode failure can be
// pinned on the payload. The level affects how the bytes are packed, not what they inflate to.
std::string compact_of_payload(const std::string& payload, int level = 9) {
    return base91_encode(*zlib_deflate(as_bytes(payload), level));
}

// Takes bytes that are already compressed, so a test can cut or alter the zlib stream before it
// becomes text.
std::string compact_of_bytes(const Bytes& zlib_bytes) { return base91_encode(zlib_bytes); }

TEST(FileMetadataCompact, RecordsRoundTripThroughText) {
    // The seed is fixed, so the index printed by SCOPED_TRACE leads back to the same record on the
    // next run.
    std::mt19937_64 rng(77);
    std::vector<TelemetryFileMetadata> records = {TelemetryFileMetadata{}, rich_record()};
    for (int i = 0; i < 20; ++i) records.push_back(random_record(rng));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto text = encode_file_metadata(records[i]);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find_first_not_of(kAlphabet), std::string::npos);
        const auto decoded = decode_file_metadata(*text);
        ASSERT_TRUE(decoded) << decoded.error().message;
        expect_same_record(*decoded, records[i]);
    }
}

TEST(FileMetadataCompact, TextIsBasE91OfALevel9ZlibStreamOfTheCborMap) {
    // The 0x78 checked below splits into 8, the deflate method, and 7, a window of 2^(7+8) = 32768
    // bytes.
    const TelemetryFileMetadata record = rich_record();
    const std::string text = *encode_file_metadata(record);
    const Bytes compressed = base91_decode(text);
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(compressed[0], 0x78);       // deflate, 32 KiB window
    EXPECT_EQ(compressed[1] >> 6, 3);     // the header's level field: maximum compression
    // The zlib header read as a big-endian number must be a multiple of 31. For level 9 the bytes
    // are 78 DA, and 0x78DA = 30938 = 31 * 998.
    EXPECT_EQ(((compressed[0] << 8) | compressed[1]) % 31, 0);

    Bytes cbor;
    encode_file_metadata_cbor(record, cbor);
    // Compares the unpacked bytes with a separate encoding of the same record, so it also needs
    // the CBOR writer to give identical bytes on both calls. A failed decode holds no value and
    // compares unequal.
    EXPECT_EQ(base91_deflate_decode(text), cbor);
}

TEST(FileMetadataCompact, BytesOutsideTheAlphabetAreSkipped) {
    const std::string text = *encode_file_metadata(rich_record());
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        spaced += text[i];
        // Noise goes in after positions 3, 10, 17, 24 and so on. The step of 7 flips between odd
        // and even, so line breaks alternate with the run of blanks, punctuation, a control byte
        // and a non-ASCII byte.
        if (i % 7 == 3) spaced += (i % 2 != 0) ? "\r\n" : " \t'-\x01\xFF";
    }
    const auto decoded = decode_file_metadata(spaced);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expect_same_record(*decoded, rich_record());
}

TEST(FileMetadataCompact, BasE91RoundTripsEveryLength) {
    std::mt19937_64 rng(5);
    // basE91 takes 13 or 14 bits at a time while bytes bring 8, so the number of bits left at the
    // end varies with the length. Trying each length from 0 to 300 exercises those tails, and
    // empty input too.
    for (std::size_t n = 0; n <= 300; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // Runs of zeros and of 0xFF hit both the 13-bit and the 14-bit branch.
        if (n % 3 == 1) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        // A 13-bit group above 88 is encoded as it is; otherwise a 14th bit is taken along. All
        // ones gives 8191 and stays at 13 bits, while all zeros gives 0 and takes 14. Lengths
        // divisible by 3 keep their random bytes.
        if (n % 3 == 2) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xFF});
        const std::string text = base91_encode(bytes);
        EXPECT_EQ(text.find_first_not_of(kAlphabet), std::string::npos);
        EXPECT_EQ(base91_decode(text), bytes) << n;
    }
}

TEST(FileMetadataCompact, OtherProducersAndTrailingBytesDecodeTheSame) {
    Bytes cbor;
    encode_file_metadata_cbor(rich_record(), cbor);
    const std::string payload(cbor.begin(), cbor.end());
    // Level 0 stores the data uncompressed and the others pack it differently, so this fails if
    // the decoder ever insists on the level 9 header that the encoder writes.
    for (const int level : {0, 1, 6, 9}) {
        const auto decoded = decode_file_metadata(compact_of_payload(payload, level));
        ASSERT_TRUE(decoded) << level;
        expect_same_record(*decoded, rich_record());
    }
    // Bytes after the record's map, and after the zlib stream, are ignored.
    Bytes stream = *zlib_deflate(as_bytes(payload + hex("FF FF 00")), 9);
    // 78 9C is how a zlib stream commonly starts, so the decoder must stop at the end of the first
    // stream and not try to inflate a second one.
    stream.insert(stream.end(), {0x00, 0x78, 0x9C});
    const auto decoded = decode_file_metadata(compact_of_bytes(stream));
    ASSERT_TRUE(decoded);
    expect_same_record(*decoded, rich_record());
}

// Builds a stream whose header asks for a preset dictionary, which inflate cannot get past without
// being given the same one. The output must fit the 256-byte buffer in a single deflate call; the
// expectation on Z_STREAM_END catches a payload that is too large.
Bytes deflate_with_dictionary(const std::string& payload) {
    z_stream s{};
    deflateInit(&s, 9);
    const std::string dictionary = "raw_imu quaternions";
    // zlib accepts the dictionary here because it comes after deflateInit and before the first
    // deflate call.
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
    std::array<std::uint8_t, 256> out{};
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    s.avail_in = static_cast<uInt>(payload.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // avail_out counts the bytes still free, so the difference is the length of the stream.
    const std::size_t written = out.size() - s.avail_out;
    deflateEnd(&s);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
}

TEST(FileMetadataCompact, DamagedZlibLayerIsACorruptDeflateStream) {
    Bytes cbor;
    encode_file_metadata_cbor(rich_record(), cbor);
    const Bytes good = *zlib_deflate(cbor, 9);
    // Flips the masked bits in a copy and leaves the good stream for the next case. The header
    // case turns 0x78 into 0x68, which still names deflate, but 0x68DA leaves 27 when divided by
    // 31, so the header check fails.
    const auto damaged = [&](std::size_t at, std::uint8_t mask) {
        Bytes b = good;
        b[at] ^= mask;
        return b;
    };
    // Keeps the first bytes of the good stream. A zlib stream ends in a 4-byte Adler-32 checksum,
    // so dropping 4 bytes leaves complete data without its check, and keeping 2 leaves the header
    // alone.
    const auto cut = [&](std::size_t keep) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)); };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"checksum", compact_of_bytes(damaged(good.size() - 1, 0x01))},
        {"header", compact_of_bytes(damaged(0, 0x10))},
        {"data", compact_of_bytes(damaged(good.size() / 2, 0xFF))},
        {"checksum missing", compact_of_bytes(cut(good.size() - 4))},
        {"stream cut in half", compact_of_bytes(cut(good.size() / 2))},
        {"header only", compact_of_bytes(cut(2))},
        {"no alphabet characters", " \n\t"},
        {"preset dictionary", compact_of_bytes(deflate_with_dictionary("\xA0"))},
        {"raw deflate without the zlib wrapper", compact_of_bytes(Bytes(good.begin() + 2, good.end() - 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_file_metadata(c.text);
        // ASSERT ends the test here if decoding succeeded, so error() below is not read from a
        // result that holds a value.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, Kind::InvalidInput);
        EXPECT_EQ(decoded.error().message, "corrupt deflate stream");
        EXPECT_FALSE(base91_deflate_decode(c.text));
    }
}

// Empty text means no metadata, hence the blank message. It differs from text made up of skipped
// characters, such as the blanks in the damaged cases, which counts as a corrupt stream.
TEST(FileMetadataCompact, EmptyTextIsNotFound) {
    const auto decoded = decode_file_metadata("");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, Kind::NotFound);
    EXPECT_EQ(decoded.error().message, "");
    EXPECT_FALSE(base91_deflate_decode(""));
}

TEST(FileMetadataCompact, PayloadThatIsNoRecordFailsAsOtherWithTheReason) {
    const struct {
        const char* name;
        // In CBOR, 80 is an empty array and 81 an array of one item, so 256 of the latter nest 256
        // deep. A1 6A opens a map of one entry whose key has 10 bytes, but just the 6 of "frame_"
        // follow.
        std::string payload;
        const char* reason;
    } cases[] = {
        {"array", hex("80"), "invalid type: sequence, expected map"},
        {"nested too deep", record({{"additional_data", std::string(256, '\x81') + hex("00")}}), "recursion limit exceeded"},
        {"cut inside an item", hex("A1 6A") + "frame_", "failed to fill whole buffer"},
        {"empty payload", "", "failed to fill whole buffer"},
        {"duplicate field", record({{"raw_imu", hex("80")}, {"raw_imu", hex("80")}}), "duplicate field `raw_imu`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_file_metadata(compact_of_payload(c.payload));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, Kind::Other);
        EXPECT_THAT(decoded.error().message, testing::HasSubstr(c.reason));
    }
}

// Inflating project data is capped, so a small text cannot make the host allocate gigabytes.
TEST(FileMetadataCompact, InflatedSizeIsCappedAsOutOfMemory) {
    constexpr std::size_t kCap = 1 << 20;
    // 16 MiB of zeros deflate to about 16 KiB.
    const std::string bomb = compact_of_payload(std::string(16 << 20, '\0'));
    // 16 KiB of stream becomes roughly 20000 characters of basE91, so the limit leaves room while
    // still proving that the text is small.
    ASSERT_LT(bomb.size(), 40000u);
    const auto decoded = decode_file_metadata(bomb, kCap);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, Kind::OutOfMemory);
    EXPECT_THAT(decoded.error().message, testing::HasSubstr(std::to_string(kCap)));
    EXPECT_FALSE(base91_deflate_decode(bomb, kCap));

    // Exactly at the cap is still read.
    const std::string at_cap = compact_of_payload(hex("A0") + std::string(kCap - 1, '\0'));
    // A0 is an empty map in one byte, and the kCap - 1 zeros after it are ignored trailing bytes,
    // so the payload inflates to exactly 1048576 bytes and yields a default record.
    EXPECT_TRUE(decode_file_metadata(at_cap, kCap));
    EXPECT_EQ(base91_deflate_decode(at_cap, kCap)->size(), kCap);
    EXPECT_FALSE(base91_deflate_decode(at_cap, kCap - 1));

    // A small payload whose items decode into much larger values is bounded by the same cap.
    const std::string entries = compact_of_payload(record({{"camera_stab_data", head(4, 200000) + std::string(200000, '\xA0')}}));
    // Each one-byte empty map becomes a whole CameraStabData, whose two integer pairs alone take
    // 16 bytes. About 200 KB of payload therefore passes the inflate limit, yet the 200000 entries
    // need more than 3 MB.
    const auto expanded = decode_file_metadata(entries, kCap);
    ASSERT_FALSE(expanded);
    EXPECT_EQ(expanded.error().kind, Kind::OutOfMemory);
    // The same text decodes under the default cap, which shows that the refusal above came from
    // the limit and not from the content.
    EXPECT_TRUE(decode_file_metadata(entries));
}

}  // namespace
}  // namespace file_metadata_test
