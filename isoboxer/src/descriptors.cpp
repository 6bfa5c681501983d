/*
 * Decodes a chain of tagged, length-prefixed descriptors into one ES_Descriptor that the whole
 * recursion shares. walk() cuts the data into bodies and hands them to the reader for their tag;
 * the ES and decoder-config readers step over their fixed fields and call walk() again on what is
 * left, one level deeper. The decoder-specific body is the leaf: it is read bit by bit for object
 * type, sample rate and channel count, and a copy of its bytes is kept.
 */
#include "isoboxer/descriptors.hpp"

#include "isoboxer/readers_pvt.hpp"
#include "vbase/log.hpp"

#include <array>

namespace isoboxer {
namespace {

constexpr std::uint8_t kEsDescriptorTag = 3;
constexpr std::uint8_t kDecoderConfigTag = 4;
constexpr std::uint8_t kDecoderSpecificInfoTag = 5;

// ES_Descriptor flags.
constexpr std::uint8_t kStreamDependenceFlag = 0x80;
constexpr std::uint8_t kUrlFlag = 0x40;
constexpr std::uint8_t kOcrStreamFlag = 0x20;

// A cursor over one descriptor body: skips stop at its end, byte reads past it fail.
struct Body {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;

    // Clamped, so pos never passes data.size() and rest() has a valid offset. Fixed fields cut
    // short here leave an empty rest instead of a failure.
    void skip(std::size_t n) { pos += std::min(n, data.size() - pos); }
    Result<std::uint8_t> byte() {
        if (pos >= data.size()) return fail_eof();
        return data[pos++];
    }
    std::span<const std::uint8_t> rest() const { return data.subspan(pos); }
};

// Most significant bit of each byte first.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}
    Result<std::uint32_t> bits(unsigned n) {
        // bit_ never exceeds the total bit count, so the subtraction cannot wrap. A refused read
        // consumes nothing.
        if (n > data_.size() * 8 - bit_) return fail(Status::BitReaderError);
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit_)
            v = (v << 1) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        return v;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_ = 0;
};

// Indexed by the 4-bit frequency index. 13 and 14 have no entry and 15 announces an explicit
// frequency, so a look-up must check the size first.
constexpr std::array<std::uint32_t, 13> kSamplingFrequencies = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                                 22050, 16000, 12000, 11025, 8000,  7350};

// The rate whose decoder tables apply to a signalled frequency (MPEG-4 Audio's sampling
// frequency mapping): 44000 Hz decodes as 44100, 7350 as 8000.
std::uint32_t nominal_rate(std::uint32_t f) {
    struct Band {
        std::uint32_t from;
        std::uint32_t rate;
    };
    // Ordered from high to low, because the first lower bound that f reaches wins: 40000 is below
    // 46009 but not below 37566, giving 44100.
    constexpr Band kBands[] = {{92017, 96000}, {75132, 88200}, {55426, 64000}, {46009, 48000},
                               {37566, 44100}, {27713, 32000}, {23004, 24000}, {18783, 22050},
                               {13856, 16000}, {11502, 12000}, {9391, 11025}};
    for (const auto& b : kBands)
        if (f >= b.from) return b.rate;
    return 8000;
}

Result<std::uint32_t> audio_object_type(BitReader& r) {
    VTRY(const std::uint32_t type, r.bits(5));
    // 31 is an escape: six more bits are added to 32, so extended types range from 32 to 95.
    if (type != 31) return type;
    VTRY(const std::uint32_t ext, r.bits(6));
    return 32 + ext;
}

// Counts channels from the element lists: a front, side or back element adds 2 when its pair bit
// is set and 1 otherwise, an LFE element adds 1. One single and one pair in front, one pair at the
// back and one LFE give 1 + 2 + 2 + 1 = 6.
Result<std::uint16_t> pce_channel_count(BitReader& r) {
    VLOG_DEBUG(kLogTarget, "Parsing program_config_element for channel counts");
    VTRY_VOID(r.bits(4 + 2 + 4));  // element_instance_tag, object_type, sampling_frequency_index
    VTRY(const std::uint32_t front, r.bits(4));
    VTRY(const std::uint32_t side, r.bits(4));
    VTRY(const std::uint32_t back, r.bits(4));
    VTRY(const std::uint32_t lfe, r.bits(2));
    VTRY_VOID(r.bits(3 + 4));  // num_assoc_data_elements, num_valid_cc_elements
    // Optional fields must be consumed exactly when present, or the element lists below would be
    // read from the wrong bit.
    for (int mixdown = 0; mixdown < 2; ++mixdown) {  // mono, then stereo
        VTRY(const std::uint32_t present, r.bits(1));
        if (present) VTRY_VOID(r.bits(4));
    }
    VTRY(const std::uint32_t matrix, r.bits(1));
    if (matrix) VTRY_VOID(r.bits(2 + 1));
    std::uint32_t channels = 0;
    for (std::uint32_t i = 0; i < front + side + back; ++i) {
        VTRY(const std::uint32_t is_cpe, r.bits(1));
        VTRY_VOID(r.bits(4));
        channels += is_cpe ? 2 : 1;
    }
    for (std::uint32_t i = 0; i < lfe; ++i) {
        VTRY_VOID(r.bits(4));
        channels += 1;
    }
    return static_cast<std::uint16_t>(channels);
}

// Reads the fields in bit order, so even unused ones must be consumed. The body 0x12 0x10 gives
// type 2, index 4 (44100 Hz), channel configuration 2 and three zero flag bits. The results are
// stored only once all of them are valid.
Result<void> read_decoder_specific_info(std::span<const std::uint8_t> body, ES_Descriptor& esds) {
    BitReader r(body);
    VTRY(const std::uint32_t first_type, audio_object_type(r));
    std::uint32_t type = first_type;
    VTRY(const std::uint32_t index, r.bits(4));
    std::optional<std::uint32_t> frequency;
    if (index < kSamplingFrequencies.size()) frequency = kSamplingFrequencies[index];
    if (index == 15) {
        VTRY(const std::uint32_t explicit_frequency, r.bits(24));
        frequency = explicit_frequency;
    }
    VTRY(const std::uint32_t channel_config, r.bits(4));
    // Types 5 and 29 only announce an extension: a second frequency follows, then the type of the
    // underlying coding, which replaces the first. The second frequency is consumed but not used,
    // so the stored rate derives from the first one.
    const bool sbr_or_ps = first_type == 5 || first_type == 29;
    if (sbr_or_ps) {
        VTRY(const std::uint32_t ext_index, r.bits(4));
        if (ext_index == 15) VTRY_VOID(r.bits(24));
        VTRY(type, audio_object_type(r));
        if (type == 22) VTRY_VOID(r.bits(4));
    }
    constexpr std::uint32_t kAccepted[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    if (std::find(std::begin(kAccepted), std::end(kAccepted), type) == std::end(kAccepted))
        return fail_unsupported("unknown aac audio object type");
    // Reached with indexes 13 and 14, which leave the frequency unset.
    if (!frequency) return fail_unsupported("unknown frequency");
    const std::uint32_t rate = nominal_rate(*frequency);
    VTRY_VOID(r.bits(1));  // frameLengthFlag
    VTRY(const std::uint32_t depends_on_core, r.bits(1));
    if (depends_on_core) VTRY_VOID(r.bits(14));
    VTRY_VOID(r.bits(1));  // extensionFlag
    std::uint16_t channels = 0;
    switch (channel_config) {
        case 0: {
            // Configuration 0 gives no count. The program config element that spells out the
            // layout starts at the reader's current bit, after the flags above.
            VTRY(channels, pce_channel_count(r));
            break;
        }
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: channels = static_cast<std::uint16_t>(channel_config); break;
        case 11: channels = 7; break;
        case 12: case 14: channels = 8; break;
        default: return fail_unsupported("invalid channel configuration");
    }
    esds.audio_object_type = static_cast<std::uint16_t>(type);
    if (sbr_or_ps) esds.extended_audio_object_type = 5;
    else esds.extended_audio_object_type.reset();
    esds.audio_sample_rate = rate;
    esds.audio_channel_count = channels;
    // An empty body has already failed at the first bit read, so stored data is never empty and
    // emptiness means that no earlier descriptor was kept. A second one fails.
    if (!esds.decoder_specific_data.empty()) return fail(Status::EsdsDecSpecificIntoTagQuantity);
    try {
        esds.decoder_specific_data.assign(body.begin(), body.end());
    } catch (const std::exception&) {
        return fail_oom();
    }
    return {};
}

Result<void> walk(std::span<const std::uint8_t> data, ES_Descriptor& esds, int depth);

Result<void> read_es_descriptor(std::span<const std::uint8_t> data, ES_Descriptor& esds, int depth) {
    Body body{data};
    body.skip(2);  // ES_ID
    VTRY(const std::uint8_t flags, body.byte());
    if (flags & kStreamDependenceFlag) body.skip(2);
    // The URL is its length byte and that many bytes; the OCR stream id follows only when
    // its own flag is set.
    if (flags & kUrlFlag) {
        VTRY(const std::uint8_t url_length, body.byte());
        body.skip(url_length);
    }
    if (flags & kOcrStreamFlag) body.skip(2);
    if (!body.rest().empty()) return walk(body.rest(), esds, depth + 1);
    return {};
}

Result<void> read_decoder_config(std::span<const std::uint8_t> data, ES_Descriptor& esds, int depth) {
    Body body{data};
    VTRY(const std::uint8_t object_type, body.byte());
    body.skip(12);  // streamType and flags, bufferSizeDB, maxBitrate, avgBitrate
    // Nested descriptors come first: if one fails, this descriptor's codec is not set.
    if (!body.rest().empty()) VTRY_VOID(walk(body.rest(), esds, depth + 1));
    switch (object_type) {
        case 0x40: case 0x66: case 0x67: esds.audio_codec = CodecType::AAC; break;
        case 0x69: case 0x6B: esds.audio_codec = CodecType::MP3; break;
        default: esds.audio_codec = CodecType::Unknown;
    }
    VLOG_DEBUG(kLogTarget, "read_dc_descriptor: esds.audio_codec = {}",
               esds.audio_codec == CodecType::AAC ? "AAC" : esds.audio_codec == CodecType::MP3 ? "MP3" : "Unknown");
    return {};
}

Result<void> walk(std::span<const std::uint8_t> data, ES_Descriptor& esds, int depth) {
    if (depth > kMaxDescriptorDepth) return fail(Status::EsdsBadDescriptor);
    // A header takes at least a tag and a size byte; one or two leftover bytes are ignored. The
    // end is never below pos, so each round moves forward and the loop terminates.
    while (data.size() >= 3) {
        const std::uint8_t tag = data[0];
        std::size_t pos = 1;
        std::uint64_t value = 0;
        std::optional<std::uint64_t> end;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t b = data[pos++];
            // Seven bits per size byte, high bits first: 80 80 80 22 gives 0x22 = 34 with pos at
            // 5, so the descriptor ends at 39. Four bytes give at most 28 bits, so nothing
            // overflows.
            value = value * 128 + (b & 0x7F);
            if (!(b & 0x80)) {
                end = value + pos;
                break;
            }
            // A size that runs into the end of the data leaves an empty body.
            if (k < 3 && pos >= data.size()) {
                end = pos;
                break;
            }
        }
        // Four size bytes all with the continuation bit: the size counts from the tag.
        if (!end) end = value;
        // The lower bound matters for a size counted from the tag: a value under 5 would end
        // inside the header and make the subspan length below wrap.
        if (*end > data.size() || *end < pos) return fail(Status::EsdsBadDescriptor);
        const auto body = data.subspan(pos, static_cast<std::size_t>(*end) - pos);
        switch (tag) {
            case kEsDescriptorTag: VTRY_VOID(read_es_descriptor(body, esds, depth)); break;
            case kDecoderConfigTag: VTRY_VOID(read_decoder_config(body, esds, depth)); break;
            case kDecoderSpecificInfoTag: VTRY_VOID(read_decoder_specific_info(body, esds)); break;
            default: VLOG_DEBUG(kLogTarget, "Unsupported descriptor, tag {}", tag);
        }
        data = data.subspan(static_cast<std::size_t>(*end));
        VLOG_DEBUG(kLogTarget, "remains.len(): {}", data.size());
    }
    return {};
}

}  // namespace

Result<void> read_descriptors(std::span<const std::uint8_t> data, ES_Descriptor& esds) { return walk(data, esds, 0); }

}  // namespace isoboxer
