/*
 * Decodes protocol-buffer fields one at a time from a borrowed span, moving a single position
 * forward. `next` reads a key and then its value; for a group, `skip_group` walks the contents,
 * calling `next` again for the plain fields inside, so both share the position and the failed key.
 * Byte fields are views into the caller's data, which must outlive them. After an error the
 * position is not restored.
 */
#include "motilog/util/protobuf.hpp"

namespace motilog::util::protobuf {

namespace {

constexpr std::size_t kMaxVarintBytes = 10;

std::string invalid_wire_type(std::uint64_t type) { return "invalid wire type: " + std::to_string(type); }

}  // namespace

std::string_view wire_type_name(WireType type) {
    switch (type) {
        case WireType::Varint: return "varint";
        case WireType::Fixed64: return "64-bit";
        case WireType::LengthDelimited: return "length-delimited";
        case WireType::StartGroup: return "start group";
        case WireType::EndGroup: return "end group";
        case WireType::Fixed32: return "32-bit";
    }
    return "unknown";
}

// Seven bits per byte, lowest group first, with the high bit meaning that more follow: AC 02 gives
// 0x2C + (2 << 7) = 300.
WireResult<std::uint64_t> read_varint(std::span<const std::uint8_t> data, std::size_t& pos) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
        if (pos >= data.size()) return vbase::err(std::string("buffer underflow"));
        const std::uint8_t byte = data[pos++];
        // The tenth byte holds only the top bit of 64; more would not fit.
        if (i == kMaxVarintBytes - 1 && byte > 1) return vbase::err(std::string("invalid varint"));
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return vbase::err(std::string("invalid varint"));
}

WireResult<std::pair<std::uint32_t, WireType>> WireReader::read_key() {
    auto key = read_varint(data_, pos_);
    if (!key) return vbase::err(std::move(key).error());
    // The low three bits are the wire type and the rest the field number: 0x0A is field 1,
    // length-delimited. The checks below make both narrowing casts lossless.
    const std::uint64_t type = *key & 7;
    const std::uint64_t number = *key >> 3;
    if (number == 0) return vbase::err(std::string("invalid tag value: 0"));
    if (number > 0x1FFFFFFF) return vbase::err("invalid tag value: " + std::to_string(number));
    if (type > 5) return vbase::err(invalid_wire_type(type));
    return std::pair{static_cast<std::uint32_t>(number), static_cast<WireType>(type)};
}

WireResult<Field> WireReader::next() {
    // Cleared first, so that a failure in the key itself leaves none rather than that of an
    // earlier call.
    failed_key_.reset();
    auto key = read_key();
    if (!key) return vbase::err(std::move(key).error());
    auto field = value_of(key->first, key->second);
    // Set last: a group's inner fields are read by this function too.
    if (!field) failed_key_ = *key;
    return field;
}

WireResult<Field> WireReader::value_of(std::uint32_t number, WireType wire_type) {
    Field field;
    field.number = number;
    field.wire_type = wire_type;
    // Cannot wrap, since the position never passes the end of the data.
    const std::size_t left = data_.size() - pos_;
    switch (field.wire_type) {
        case WireType::Varint: {
            auto v = read_varint(data_, pos_);
            if (!v) return vbase::err(std::move(v).error());
            field.value = *v;
            return field;
        }
        case WireType::Fixed64:
        case WireType::Fixed32: {
            const std::size_t n = field.wire_type == WireType::Fixed64 ? 8 : 4;
            if (left < n) return vbase::err(std::string("buffer underflow"));
            // Assembled byte by byte as little-endian, whatever the host's order: 01 02 00 00
            // gives 513.
            for (std::size_t i = 0; i < n; ++i) field.value |= std::uint64_t{data_[pos_ + i]} << (8 * i);
            pos_ += n;
            return field;
        }
        case WireType::LengthDelimited: {
            auto length = read_varint(data_, pos_);
            if (!length) return vbase::err(std::move(length).error());
            // The bytes left are counted anew because the length itself took some. Comparing with
            // the difference avoids the overflow that adding a huge length to the position could
            // cause.
            if (*length > data_.size() - pos_) return vbase::err(std::string("delimited length exceeded"));
            field.bytes = data_.subspan(pos_, static_cast<std::size_t>(*length));
            pos_ += static_cast<std::size_t>(*length);
            return field;
        }
        case WireType::StartGroup: {
            const std::size_t start = pos_;
            // The outermost group counts as depth 1, so 100 nested levels pass and the 101st
            // fails.
            auto skipped = skip_group(field.number, 1);
            if (!skipped) return vbase::err(std::move(skipped).error());
            // The position now stands after the end marker, so the marker is part of the span.
            field.bytes = data_.subspan(start, pos_ - start);
            return field;
        }
        case WireType::EndGroup:
            // Markers that close a group are consumed in `skip_group`, so one arriving here has no
            // start.
            return vbase::err(std::string("unexpected end group"));
    }
    return vbase::err(invalid_wire_type(static_cast<std::uint64_t>(field.wire_type)));
}

// Passes over the fields of a group up to its end marker (which it consumes, though the
// group's field bytes end before it). Nested groups count against the depth limit.
WireResult<void> WireReader::skip_group(std::uint32_t number, int depth) {
    if (depth > kMaxGroupDepth) return vbase::err(std::string("recursion limit exceeded"));
    for (;;) {
        if (at_end()) return vbase::err(std::string("buffer underflow"));
        const std::size_t before = pos_;
        auto key = read_key();
        if (!key) return vbase::err(std::move(key).error());
        const auto [inner, type] = *key;
        if (type == WireType::EndGroup) {
            // Groups must close innermost first, each with its own field number.
            if (inner != number) return vbase::err(std::string("invalid end group tag"));
            return {};
        }
        if (type == WireType::StartGroup) {
            // Recurses directly instead of through `next`, which would start counting the depth at
            // 1 again and defeat the limit.
            VTRY_VOID(skip_group(inner, depth + 1));
            continue;
        }
        // Steps back to the key, because `next` reads it again along with the value.
        pos_ = before;
        auto field = next();
        if (!field) return vbase::err(std::move(field).error());
    }
}

}  // namespace motilog::util::protobuf
