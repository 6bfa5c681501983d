#pragma once
// Layer streams: references to them and their typed values.
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/error.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace fxhostkit::aegp {

// A stream's value: the kind (0 none, 3 and 2 three floats, 5 and 4 two, 6 one, 7 a colour of
// four, 8 and 9 a 32-bit value, 10 and 11 a 64-bit value) and the value's 64-bit words.
struct StreamValue {
    std::uint8_t kind = 0;
    std::array<std::uint64_t, 4> words{};

    double f64(std::size_t i) const {
        double value;
        std::memcpy(&value, &words.at(i), sizeof value);
        return value;
    }
    std::int32_t i32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(words[0])); }
    std::uint64_t u64() const { return words[0]; }

    static StreamValue one_d(double value);
    static StreamValue three_d(double x, double y, double z);
    // The host record of this value for `stream`.
    abi::AegpStreamValue to_host(abi::AegpStreamRefH stream) const;
};

// The value kind of a host stream type; types 7, 8 and above 12 are rejected as internal failures.
std::uint8_t stream_value_kind(std::int32_t stream_type);

class StreamRef {
public:
    explicit StreamRef(abi::AegpStreamRefH stream);
    StreamRef(StreamRef&& other) noexcept;
    StreamRef& operator=(StreamRef&&) = delete;
    StreamRef(const StreamRef&) = delete;
    ~StreamRef();

    abi::AegpStreamRefH raw() const { return stream_; }
    LazySuite& stream_suite() { return cells_[0]; }

private:
    abi::AegpStreamRefH stream_;
    SuiteCells<2> cells_;  // Stream, Dynamic Stream
};

struct Stream {
    // A new reference to one of the layer's streams (7 time remap, 10 orientation, 11 zoom).
    static Result<StreamRef> new_for_layer(std::int32_t plugin_id, Layer& layer, std::int32_t stream_kind);
    // The stream's value at a time, in layer time.
    static Result<StreamValue> value_at(std::int32_t plugin_id, StreamRef& stream, std::int32_t time_value,
                                        std::uint32_t time_scale);
};

}  // namespace fxhostkit::aegp
