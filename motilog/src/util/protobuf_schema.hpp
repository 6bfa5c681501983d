#pragma once
// Typed fields over the wire reader: a message of our own decodes by merging each field into
// its member through one `read` per value type, which checks the wire type; a failure names
// the (message, field) pairs it passed, innermost first. A message type `M` takes part by
// providing `Failure merge(M&, std::span<const std::uint8_t>)` in its own namespace, which
// the nested-message readers find by argument-dependent lookup.
#include "motilog/util/protobuf.hpp"
#include "motilog/util/text.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace motilog::util::protobuf {

struct SchemaError {
    std::string description;
    std::vector<std::pair<std::string_view, std::string_view>> context;  // (message, field), innermost first

    // "description (ExtraUserOptions.filter, ExtraMetadata.user_options)"
    std::string text() const {
        std::string out = description;
        for (std::size_t i = 0; i < context.size(); ++i) {
            out += i == 0 ? " (" : ", ";
            out.append(context[i].first).append(".").append(context[i].second);
        }
        if (!context.empty()) out += ')';
        return out;
    }
};

using Failure = std::optional<SchemaError>;

// The known field being read: its message and its own name.
struct Scope {
    std::string_view message;
    std::string_view field;
};

// A field's bytes, distinct from its text: no UTF-8 rule applies.
using Bytes = std::vector<std::uint8_t>;

inline Failure fail(std::string description, Scope scope) {
    SchemaError error{std::move(description), {}};
    error.context.emplace_back(scope.message, scope.field);
    return error;
}

inline Failure within(Failure failure, Scope scope) {
    if (failure) failure->context.emplace_back(scope.message, scope.field);
    return failure;
}

inline Failure wrong_type(const Field& field, Scope scope) {
    return fail("invalid wire type: " + std::string(wire_type_name(field.wire_type)) + " (" +
                    std::to_string(static_cast<int>(field.wire_type)) + ")",
                scope);
}

// Every field of a message body, in order, until the body is used up. A field whose value
// cannot be read (a varint or length that runs past the body) still goes to `on_field`,
// marked malformed, so that a known field's failure carries its name.
template <typename Fn>
Failure each_field(std::span<const std::uint8_t> body, Fn&& on_field) {
    WireReader reader(body);
    while (!reader.at_end()) {
        auto field = reader.next();
        if (!field) {
            std::string description = std::move(field).error();
            if (const auto& key = reader.failed_key()) {
                Field broken;
                broken.number = key->first;
                broken.wire_type = key->second;
                broken.malformed = description;
                if (Failure named = on_field(broken)) return named;
            }
            return SchemaError{std::move(description), {}};
        }
        if (Failure failure = on_field(*field)) return failure;
    }
    return std::nullopt;
}

// Every `read` starts here: a malformed field fails under its own name.
inline Failure admit(const Field& f, Scope s) {
    if (!f.malformed.empty()) return fail(std::string(f.malformed), s);
    return std::nullopt;
}

inline Failure expect(const Field& f, Scope s, WireType type) {
    if (auto bad = admit(f, s)) return bad;
    if (f.wire_type != type) return wrong_type(f, s);
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, std::uint64_t& out) {
    if (auto bad = expect(f, s, WireType::Varint)) return bad;
    out = f.value;
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, std::int64_t& out) {
    if (auto bad = expect(f, s, WireType::Varint)) return bad;
    out = static_cast<std::int64_t>(f.value);
    return std::nullopt;
}

// 32-bit integers (and enumerations, held as int32) keep the low 32 bits of the varint.
inline Failure read(const Field& f, Scope s, std::uint32_t& out) {
    if (auto bad = expect(f, s, WireType::Varint)) return bad;
    out = static_cast<std::uint32_t>(f.value);
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, std::int32_t& out) {
    if (auto bad = expect(f, s, WireType::Varint)) return bad;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.value));
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, bool& out) {
    if (auto bad = expect(f, s, WireType::Varint)) return bad;
    out = f.value != 0;
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, float& out) {
    if (auto bad = expect(f, s, WireType::Fixed32)) return bad;
    out = std::bit_cast<float>(static_cast<std::uint32_t>(f.value));
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, double& out) {
    if (auto bad = expect(f, s, WireType::Fixed64)) return bad;
    out = std::bit_cast<double>(f.value);
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, std::string& out) {
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    const std::string_view text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (find_invalid_utf8(text)) return fail("invalid UTF-8 in string field", s);
    out.assign(text);
    return std::nullopt;
}

inline Failure read(const Field& f, Scope s, Bytes& out) {
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    out.assign(f.bytes.begin(), f.bytes.end());
    return std::nullopt;
}

// Repeated floats: one packed run of little-endian words, or one word per occurrence; every
// element is appended.
inline Failure read(const Field& f, Scope s, std::vector<float>& out) {
    if (auto bad = admit(f, s)) return bad;
    if (f.wire_type == WireType::Fixed32) {
        out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(f.value)));
        return std::nullopt;
    }
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    out.reserve(out.size() + f.bytes.size() / 4);
    auto done = for_each_packed_fixed32(f.bytes, [&](std::uint32_t word) { out.push_back(std::bit_cast<float>(word)); });
    if (!done) return fail(std::move(done).error(), s);
    return std::nullopt;
}

// Repeated 32-bit integers or enumerations: one packed run of varints, or one varint per
// occurrence.
template <typename Int>
    requires(std::is_same_v<Int, std::int32_t> || std::is_same_v<Int, std::uint32_t>)
Failure read(const Field& f, Scope s, std::vector<Int>& out) {
    if (auto bad = admit(f, s)) return bad;
    if (f.wire_type == WireType::Varint) {
        out.push_back(static_cast<Int>(static_cast<std::uint32_t>(f.value)));
        return std::nullopt;
    }
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    auto done = for_each_packed_varint(
        f.bytes, [&](std::uint64_t v) { out.push_back(static_cast<Int>(static_cast<std::uint32_t>(v))); });
    if (!done) return fail(std::move(done).error(), s);
    return std::nullopt;
}

// A singular nested message: present from its first occurrence; a later one merges into it,
// so fields it lacks keep their earlier values.
template <typename M>
Failure read(const Field& f, Scope s, std::optional<M>& out) {
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    if (!out) out.emplace();
    return within(merge(*out, f.bytes), s);
}

// A repeated nested message: every occurrence appends one.
template <typename M>
Failure read(const Field& f, Scope s, std::vector<M>& out) {
    if (auto bad = expect(f, s, WireType::LengthDelimited)) return bad;
    return within(merge(out.emplace_back(), f.bytes), s);
}

}  // namespace motilog::util::protobuf
