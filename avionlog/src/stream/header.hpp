#pragma once
// The header of one black-box log: the text lines "H name:value\n" that start it, collected
// into `HeaderLines`, and the `BlackboxHeader` built from them with its field definitions,
// grouped encodings and prepared predictors.
#include "avionlog/frame/data.hpp"
#include "avionlog/stream/predictor.hpp"
#include "vbase/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace avionlog {

struct FieldDefinition {
    std::string name;
    std::uint64_t index = 0;  // position within its frame
    bool is_signed = false;
    Predictor predictor = Predictor::None;  // S, G and H fields only
};

using FieldMap = std::unordered_map<std::string, FieldDefinition>;

struct BlackboxHeader {
    std::string product;
    std::string data_version;
    std::vector<FieldDefinition> i_fields;  // also the P fields
    std::vector<FieldDefinition> s_fields;
    std::vector<FieldDefinition> g_fields;
    std::vector<FieldEncoding> i_encodings;
    std::vector<IFramePredictor> i_predictors;
    std::vector<FieldEncoding> p_encodings;
    std::vector<PFramePredictor> p_predictors;
    std::vector<FieldEncoding> s_encodings;
    std::vector<FieldEncoding> g_encodings;
    std::vector<GFramePredictor> g_predictors;
    std::vector<FieldEncoding> h_encodings;
    std::vector<HFramePredictor> h_predictors;
    // Every line whose name is not interpreted; its iteration order means nothing.
    std::unordered_map<std::string, std::string> other_headers;
    FieldMap i_field_map;
    FieldMap s_field_map;
    FieldMap g_field_map;
    FieldMap h_field_map;  // the only record of the H fields
    Fraction16 p_interval{};
    float gyro_scale = 0.0f;      // raw_gyro_scale in radians, over one million
    float raw_gyro_scale = 0.0f;  // as written
    std::uint32_t looptime = 0;
    std::int16_t i_interval = 0;
    std::uint16_t p_ratio = 1;
    // A G field asks for a prediction the decoder cannot make (a home coordinate other than
    // 0 and 1, a predictor other than None, HomeCoordinates and LastMainFrameTime): the G
    // frames are decoded only to be passed over.
    bool skip_gps_frames = false;
};

namespace stream::header {

// The lists of one frame kind's "Field X …" lines.
struct FieldLines {
    std::vector<std::string> names;
    std::vector<bool> signed_flags;
    std::vector<Predictor> predictors;
    std::vector<FieldEncoding> encodings;  // one entry per field, not yet grouped
};

// The values of one header's lines, each from the latest line that sets it.
struct HeaderLines {
    FieldLines i, s, g, h;
    std::vector<Predictor> p_predictors;
    std::vector<FieldEncoding> p_encodings;
    std::optional<std::string> product;
    std::optional<std::string> data_version;
    std::optional<std::uint32_t> gyro_scale;  // the bits of a single-precision float
    std::optional<std::uint32_t> looptime;
    std::optional<std::int16_t> i_interval;
    std::optional<std::uint16_t> p_ratio;
    std::optional<Fraction16> p_interval;  // reduced; a zero denominator is kept as written
    std::unordered_map<std::string, std::string> other;
};

// What reading the lines from a marker gave: the header ended before the line at `end`
// (where the frames begin), or the bytes ended inside it.
struct LinesRead {
    bool incomplete = false;
    HeaderLines lines;
    std::size_t end = 0;
};

// The first of a byte at or after a position, remembered per byte between the header
// searches of one buffer. Those searches start ever later, so a remembered answer at or
// after a new start is still the first after it (and none stays none): exact, and a file of
// many turned-away headers is searched about once instead of once per header.
class TerminatorMemo {
public:
    // The first `byte` in [from, end), or null.
    const std::uint8_t* find(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t byte);
    // The bytes searched so far.
    std::uint64_t scanned() const { return scanned_; }

private:
    struct Entry {
        const std::uint8_t* from = nullptr;
        const std::uint8_t* end = nullptr;
        const std::uint8_t* found = nullptr;
    };
    std::array<Entry, 256> entries_{};
    std::uint64_t scanned_ = 0;
};

// Reads header lines from the start of `bytes` (the marker line first). `line_starts`,
// when given, receives the position of every line the loop began. A line that begins at
// one of `known_incomplete` is taken as running to the end of the bytes, as it did before.
LinesRead read_header_lines(std::span<const std::uint8_t> bytes, std::vector<std::size_t>* line_starts = nullptr,
                            const std::unordered_set<const std::uint8_t*>* known_incomplete = nullptr,
                            TerminatorMemo* terminators = nullptr);

// The header of `lines`, or the reason it cannot be read: the name of the first missing
// required key ("Product", "Data version", "I interval", "P interval", "gyro_scale",
// "looptime"), or a limit of the I, P or H predictors the header asks for ("not
// implemented: …"). A G field beyond the limits sets `skip_gps_frames` instead.
vbase::Result<BlackboxHeader, std::string> build_blackbox_header(HeaderLines lines);

// Appends one field's encoding to a frame kind's list, joining it to the last group when
// that group is of the same kind and not full.
void append_grouped(std::vector<FieldEncoding>& list, FieldEncoding encoding);

// (raw × π/180) × 10^-6 in single precision, in this order.
float gyro_scale_from_raw(float raw);

}  // namespace stream::header

}  // namespace avionlog
