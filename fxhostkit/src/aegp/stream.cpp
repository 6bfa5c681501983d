#include "fxhostkit/aegp/stream.hpp"

#include "fxhostkit/ending.hpp"
#include "fxhostkit/suites.hpp"
#include "vbase/log.hpp"

namespace fxhostkit::aegp {

namespace ss = abi::aegp_stream_suite;

StreamValue StreamValue::one_d(double value) {
    StreamValue v;
    v.kind = 6;
    std::memcpy(&v.words[0], &value, sizeof value);
    return v;
}

StreamValue StreamValue::three_d(double x, double y, double z) {
    StreamValue v;
    v.kind = 2;
    const double values[3] = {x, y, z};
    std::memcpy(v.words.data(), values, sizeof values);
    return v;
}

abi::AegpStreamValue StreamValue::to_host(abi::AegpStreamRefH stream) const {
    abi::AegpStreamValue value{};
    value.stream = stream;
    std::memcpy(value.val.bytes, words.data(), sizeof value.val.bytes);
    return value;
}

std::uint8_t stream_value_kind(std::int32_t stream_type) {
    switch (stream_type) {
        case 0: return 0;
        case 1: return 3;
        case 2: return 2;
        case 3: return 5;
        case 4: return 4;
        case 5: return 6;
        case 6: return 7;
        case 9: return 8;
        case 10: return 9;
        case 11: return 10;
        case 12: return 11;
        default: vbase::fail(fmt::format("Unknown enum value StreamType: {}", stream_type));
    }
}

StreamRef::StreamRef(abi::AegpStreamRefH stream)
    : stream_(stream), cells_({LazySuite(suites::kAegpStream), LazySuite(suites::kAegpDynamicStream)}) {}

StreamRef::StreamRef(StreamRef&& other) noexcept : stream_(other.stream_), cells_(std::move(other.cells_)) {
    other.stream_ = nullptr;
}

StreamRef::~StreamRef() {
    if (stream_ == nullptr) return;
    // A destructor cannot end the call: a reference that cannot be disposed is reported.
    end_quietly("fxhostkit::aegp::suites::stream", "a stream reference", [&] {
        auto suite = try_acquire_suite(suites::kAegpStream.name, suites::kAegpStream.version);
        if (!suite) {
            VLOG_ERROR("fxhostkit::aegp::suites::stream", "Cannot dispose a stream reference: {}",
                       suites::kAegpStream.sdk_names);
            return;
        }
        if (const auto code = suite->function<ss::DisposeStream>(ss::kDisposeStream)(stream_); code != 0)
            VLOG_ERROR("fxhostkit::aegp::suites::stream", "Failed to dispose a stream reference: {}", code);
    });
}

Result<StreamRef> Stream::new_for_layer(std::int32_t plugin_id, Layer& layer, std::int32_t stream_kind) {
    VTRY(const auto* suite, layer.stream_suite().force());
    abi::AegpStreamRefH stream = nullptr;
    VTRY_VOID(call_suite<ss::NewLayerStream>(*suite, ss::kNewLayerStream, plugin_id, layer.raw(), stream_kind, &stream));
    return StreamRef(stream);
}

Result<StreamValue> Stream::value_at(std::int32_t plugin_id, StreamRef& stream, std::int32_t time_value,
                                     std::uint32_t time_scale) {
    VTRY(const auto* suite, stream.stream_suite().force());
    std::int32_t type = 0;
    VTRY_VOID(call_suite<ss::StreamType>(*suite, ss::kStreamType, stream.raw(), &type));
    const std::uint8_t kind = stream_value_kind(type);
    abi::AegpStreamValue host{};
    const abi::AegpTime time{time_value, time_scale};
    VTRY_VOID(call_suite<ss::NewStreamValue>(*suite, ss::kNewStreamValue, plugin_id, stream.raw(), abi::kAegpLayerTime,
                                             &time, std::uint8_t{0}, &host));
    StreamValue value;
    value.kind = kind;
    std::memcpy(value.words.data(), host.val.bytes, (kind == 7 ? 4 : 3) * sizeof(std::uint64_t));
    VTRY_VOID(call_suite<ss::DisposeStreamValue>(*suite, ss::kDisposeStreamValue, &host));
    return value;
}

}  // namespace fxhostkit::aegp
