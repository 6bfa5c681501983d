/*
 * Implements the operations that must work for whichever kind a TagValue holds, mostly by visiting
 * the variant. Asking for text goes through the lazy value and so may parse it and fill its cache,
 * while raw bytes and kind names are available without parsing. Unknown is split off before text
 * is built, because its text comes from the bytes.
 */
#include "motilog/tags_impl/tag_value.hpp"

#include <array>
#include <type_traits>

namespace motilog::tags_impl {

namespace {

// Expanded from the same table as the enumerators, so names and numbers stay in step. An
// initialiser list accepts a trailing comma, so the last row needs no macro of its own.
constexpr std::array<std::string_view, kTagValueKindCount> kKindNames = {
#define MOTILOG_TAG_KIND_NAME(id, name, type) name,
    MOTILOG_TAG_VALUE_KINDS(MOTILOG_TAG_KIND_NAME, MOTILOG_TAG_KIND_NAME)
#undef MOTILOG_TAG_KIND_NAME
};

// Reads nothing and succeeds. It exists because from_raw refuses a null parse function, and the
// format function below serves the same end.
IoResult<NoValue> parse_nothing(ByteCursor&) { return NoValue{}; }
std::string format_nothing(const NoValue&) { return {}; }

}  // namespace

// The copies, moves and destruction of the 76-kind storage are compiled here once: inline, they
// cost every file that holds a value about fifteen seconds of template instantiation.
static_assert(std::is_nothrow_move_constructible_v<detail::TagValueStorage> &&
              std::is_nothrow_move_assignable_v<detail::TagValueStorage>);
TagValue::TagValue(detail::TagValueStorage storage) : storage_(std::move(storage)) {}
TagValue::TagValue(const TagValue& other) = default;
// With noexcept moves a growing std::vector moves its tags instead of copying their bytes and
// parsed values.
TagValue::TagValue(TagValue&& other) noexcept = default;
TagValue& TagValue::operator=(const TagValue& other) = default;
TagValue& TagValue::operator=(TagValue&& other) noexcept = default;
TagValue::~TagValue() = default;

TagValue TagValue::unknown(std::vector<std::uint8_t> raw_bytes) {
    return make<TagValueKind::Unknown>(LazyValue<NoValue>::from_raw(std::move(raw_bytes), parse_nothing, format_nothing));
}

std::string_view TagValue::kind_name(TagValueKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

const std::vector<std::uint8_t>& TagValue::raw_bytes() const {
    // The return type is spelled out because a plain lambda would return the vector by value, and
    // the reference would then point to a dead temporary.
    return std::visit([](const auto& lazy) -> const std::vector<std::uint8_t>& { return lazy.raw_bytes(); }, storage_);
}

void TagValue::fmt_debug(std::string& out) const {
    out += "TagValue(\n\tType: ";
    out += name();
    out += "\n\tValue: ";
    if (kind() == TagValueKind::Unknown) {
        out += format_tag_value(*this);
    } else {
        std::visit(
            [&](const auto& lazy) {
                using T = typename std::decay_t<decltype(lazy)>::value_type;
                // visit compiles this lambda for every kind, and the free fmt_debug has no branch
                // for NoValue, so without this test its static_assert would stop the build.
                if constexpr (!std::is_same_v<T, NoValue>) {
                    // Qualified because the member of the same name hides the free function. The
                    // first read parses here; format() below reuses the cached value.
                    tags_impl::fmt_debug(out, lazy_value_get(lazy));
                    out += "\n\tFormatted value: ";
                    out += lazy.format();
                }
            },
            storage_);
    }
    out += "\n)";
}

std::string format_tag_value(const TagValue& value) {
    if (value.kind() == TagValueKind::Unknown) {
        const auto& raw = value.raw_bytes();
        // The bytes 00 ab give "2 bytes: 00 ab ", with the trailing blank; no bytes give "0 bytes:
        // ".
        return std::to_string(raw.size()) + " bytes: " + format_hex_bytes(raw);
    }
    return std::visit([](const auto& lazy) { return lazy.format(); }, value.storage());
}

std::string format_hex_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each byte takes exactly three characters, so the string is allocated at most once.
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        // The high half comes first: 0xab gives 'a' from the shift and 'b' from the mask.
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        out += ' ';
    }
    return out;
}

}  // namespace motilog::tags_impl
