// The GPMF stream walk: leaves become tags, containers are walked in place under their group.
#include "motilog/gopro/klv.hpp"

#include "motilog/util/text.hpp"

#include <cstring>

namespace motilog::gopro::klv {

using tags_impl::GroupedTags;
using tags_impl::ParseOptions;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;

namespace {

constexpr std::uint64_t kHeaderSize = 8;

// The fifth char holds the terminating NUL of the literal; matching looks at the four letters
// only.
struct FourCCEntry {
    char key[5];
    TagKey::Kind tag_key;
};

// Maps an item's own key to its role within a group. ACCL and GYRO can both be Data because the
// group tells them apart. Keys without a row keep their number as an unknown key.
constexpr FourCCEntry kLeafKeys[] = {
    {"AALP", TagKey::Data},  {"ACCL", TagKey::Data},           {"CORI", TagKey::Data},
    {"DVNM", TagKey::Name},  {"FASC", TagKey::Data},           {"GPS5", TagKey::Data},
    {"GRAV", TagKey::Data},  {"GYRO", TagKey::Data},           {"IORI", TagKey::Data},
    {"ISOE", TagKey::Data},  {"MTRX", TagKey::Matrix},         {"WBAL", TagKey::Data},
    {"WNDM", TagKey::Data},  {"MWET", TagKey::Data},           {"ORIN", TagKey::OrientationIn},
    {"ORIO", TagKey::OrientationOut}, {"SCAL", TagKey::Scale}, {"SHUT", TagKey::Data},
    {"SIUN", TagKey::Unit},  {"STMP", TagKey::TimestampUs},    {"STNM", TagKey::Name},
    {"TMPC", TagKey::Temperature}, {"TSMP", TagKey::Count},    {"UNIF", TagKey::Data},
    {"UNIT", TagKey::Unit},  {"WRGB", TagKey::Data},
};

// When `custom` is set it decides the group, and `group` is not used.
struct GroupEntry {
    char key[5];
    TagGroup::Kind group;
    const char* custom;  // the name of a Custom group
};

// Looked up by the key of a container's last item, not by the container's own key: one holding
// STNM, SCAL and then ACCL becomes Accelerometer, and its name and scale are filed there too.
constexpr GroupEntry kContainerGroups[] = {
    {"ACCL", TagGroup::Accelerometer, nullptr},
    {"CORI", TagGroup::CameraOrientation, nullptr},
    {"GPS5", TagGroup::GPS, nullptr},
    {"GRAV", TagGroup::GravityVector, nullptr},
    {"GYRO", TagGroup::Gyroscope, nullptr},
    {"IORI", TagGroup::ImageOrientation, nullptr},
    {"MAGN", TagGroup::Magnetometer, nullptr},
    {"SHUT", TagGroup::Exposure, nullptr},
    {"AALP", TagGroup::Custom, "AGCAudioLevel"},
    {"FASC", TagGroup::Custom, "FovAdaptationScore"},
    {"ISOE", TagGroup::Custom, "SensorISO"},
    {"MWET", TagGroup::Custom, "MicrophoneWet"},
    {"UNIF", TagGroup::Custom, "ImageUniformity"},
    {"WBAL", TagGroup::Custom, "WhiteBalanceTemperature"},
    {"WNDM", TagGroup::Custom, "WindProcessing"},
    {"WRGB", TagGroup::Custom, "WhiteBalanceRGBGains"},
};

// Compares exactly four bytes, since a FourCC carries no terminator; `text` must have at least
// four characters.
bool is(const FourCC& key, const char* text) { return std::memcmp(key.data(), text, 4) == 0; }

// Rounds up to a multiple of four: 5 gives 8, while 8 and 0 stay as they are.
std::uint64_t padded(std::uint64_t n) { return (n + 3) / 4 * 4; }

// The key of the container's last item, from its headers alone.
IoResult<FourCC> last_item_key(std::span<const std::uint8_t> payload) {
    ByteCursor cursor(payload);
    FourCC last{};
    for (;;) {
        VTRY(const KlvHeader header, parse_gpmf_klv_header(cursor));
        last = header.key;
        const std::uint64_t next = cursor.position() + padded(header.payload_size());
        // Using >= accepts a last item whose padding was cut off: with a 5-byte payload, `next` is
        // 16 although the container may end at 13.
        if (next >= payload.size()) return last;
        VTRY_VOID(cursor.skip(next - cursor.position()));
    }
}

// With `leading_only`, the first item that fails ends the stream instead of failing it,
// once an item before it has decoded.
IoResult<GroupedTags> walk(std::span<const std::uint8_t> data, const TagGroup& group, bool inherit_group,
                           const ParseOptions& options, int depth, ExpansionBudget& expansion_budget,
                           bool leading_only = false) {
    // Bounds the recursion, whose depth is dictated by the file. The outermost call has depth 0,
    // so kMaxNesting levels of containers below it are still walked.
    if (depth > kMaxNesting)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  "GPMF containers nested deeper than " + std::to_string(kMaxNesting) + " levels", {}});
    GroupedTags result;
    // Belongs to this level alone: a TYPE describes later '?' items beside it, is replaced by the
    // next TYPE, and does not reach into nested containers.
    std::optional<std::string> complex_type;
    std::uint64_t complex_type_cost = 0;  // the bytes of its expansion
    std::uint64_t start = 0;
    // `start` can pass the end when the last item lacks its padding, so the first test must come
    // before the unsigned subtraction. A tail shorter than a header ends the walk without an
    // error.
    while (start < data.size() && data.size() - start >= kHeaderSize) {
        const bool may_end = leading_only && start > 0;
        ByteCursor cursor(data);
        VTRY_VOID(cursor.skip(start));
        auto parsed = parse_gpmf_klv_header(cursor);
        if (!parsed) {
            if (may_end) return result;
            return vbase::err(std::move(parsed).error());
        }
        KlvHeader header = std::move(parsed).value();
        const std::uint64_t n = header.payload_size();
        // An item with no payload yields no tag. Stepping over it here also means last_item_key is
        // not handed an empty container.
        if (n == 0) {
            start += kHeaderSize;
            continue;
        }
        // The item slice leaves out the padding, but `start` moves past it: for n = 5 the slice
        // has 13 bytes and the next item begins 16 further on.
        const auto item = data.subspan(start, kHeaderSize + n);
        const auto payload = item.subspan(kHeaderSize);
        start += kHeaderSize + padded(n);

        if (header.data_type == 0) {
            TagGroup nested_group = group;
            // Without inheritance the group must be known before the contents are walked, yet the
            // last item decides it, hence the extra pass over the headers.
            if (!inherit_group) {
                auto last = last_item_key(payload);
                if (!last) {
                    if (may_end) return result;
                    return vbase::err(std::move(last).error());
                }
                nested_group = group_for_container(*last);
            }
            // `leading_only` is not handed down, so a container that fails part way contributes
            // nothing, while the items before it are kept if `may_end` holds.
            auto walked = walk(payload, nested_group, inherit_group, options, depth + 1, expansion_budget);
            if (!walked) {
                if (may_end) return result;
                return vbase::err(std::move(walked).error());
            }
            GroupedTags nested = std::move(walked).value();
            for (auto& [nested_key, table] : nested) {
                auto& into = result[nested_key];
                // On a duplicate key within a group the later container wins: with two containers
                // ending in ACCL, the second one's SCAL replaces the first one's.
                for (auto& [key, tag] : table) into.insert_or_assign(key, std::move(tag));
            }
            continue;
        }
        // A TYPE that decodes to a string is consumed here and gives no tag; one of another kind
        // falls through and is stored like any other item.
        if (is(header.key, "TYPE")) {
            tags_impl::TagValue value = decode_gpmf_value(header, item);
            if (const auto* text = value.get_if<tags_impl::TagValueKind::String>()) {
                complex_type = tags_impl::lazy_value_get(*text);
                const auto expanded = expand_gpmf_complex_type(*complex_type);
                complex_type_cost = expanded ? expanded->size() : 0;
                continue;
            }
        }
        // The cost is charged for each '?' item, not once per TYPE, as a short definition can be
        // reused by many items. The order of the tests keeps other items from spending budget. If
        // the spend is refused, the item is decoded without its complex type.
        if (header.data_type == '?' && complex_type && expansion_budget.spend(complex_type_cost))
            header.complex_type = complex_type;
        // The raw number and text are kept next to the mapped key, so items that share a role such
        // as Data can still be told apart.
        TagDescription tag{group, key_for_fourcc(header.key), fourcc_number(header.key), util::utf8_lossy(header.key),
                           decode_gpmf_value(header, item)};
        tags_impl::add_tag(result, std::move(tag), options);
    }
    return result;
}

}  // namespace

// Differs from parse_gpmf_tags in that a failure after the first item returns what was gathered so
// far; a failure at the very first item is still an error.
IoResult<GroupedTags> parse_gpmf_leading_tags(std::span<const std::uint8_t> data, const TagGroup& group,
                                              bool inherit_group, const ParseOptions& options) {
    ExpansionBudget budget;
    budget.grant(data.size());
    return walk(data, group, inherit_group, options, 0, budget, true);
}

tags_impl::TagKey key_for_fourcc(const FourCC& key) {
    for (const auto& entry : kLeafKeys)
        if (is(key, entry.key)) return entry.tag_key;
    return TagKey::unknown(fourcc_number(key));
}

// A key without a row becomes a custom group named after its four letters, so unfamiliar sensors
// are kept apart rather than merged.
tags_impl::TagGroup group_for_container(const FourCC& last_key) {
    for (const auto& entry : kContainerGroups)
        if (is(last_key, entry.key)) return entry.custom ? TagGroup::custom(entry.custom) : TagGroup(entry.group);
    return TagGroup::custom(latin1_text(last_key));
}

// For data decoded in one go; a caller that decodes a file piece by piece passes its own budget to
// the overload below.
IoResult<GroupedTags> parse_gpmf_tags(std::span<const std::uint8_t> data, const TagGroup& group, bool inherit_group,
                                      const ParseOptions& options) {
    ExpansionBudget budget;
    return parse_gpmf_tags(data, group, inherit_group, options, budget);
}

// Grants the size of `data` to the caller's budget on each call. Nested containers draw on the
// same object and receive no grant of their own, so nesting does not raise the allowance.
IoResult<GroupedTags> parse_gpmf_tags(std::span<const std::uint8_t> data, const TagGroup& group, bool inherit_group,
                                      const ParseOptions& options, ExpansionBudget& budget) {
    budget.grant(data.size());
    return walk(data, group, inherit_group, options, 0, budget);
}

}  // namespace motilog::gopro::klv
