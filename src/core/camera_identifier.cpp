/*
 * Derives a camera description from telemetry tags and the video's size and frame rate, and
 * condenses it into one lowercase text key. from_telemetry sets the basic fields, then the brand
 * selects a single rule set, which fills in lens, focal length and stabilisation details from the
 * samples. The key is composed only after that, because it is built from those fields, and it
 * stays empty when brand, model or lens information is missing. The rule functions keep no state
 * of their own: they write into the identifier they are given and leave a field as it was when its
 * tag is absent.
 */
#include "vantorix_core/camera_identifier.hpp"

#include "motilog/probe.hpp"
#include "motilog/tags_impl/debug_text.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <charconv>

namespace vantorix_core {

namespace {

using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagTable;

constexpr const char* kTarget = "vantorix_core::camera_identifier";

// Packs four characters with the first in the highest byte: "EISA" gives 0x45495341. The array
// size of 5 counts the terminating zero, so a literal of another length does not compile. The
// casts to unsigned char stop a negative char from spreading its sign over the higher bytes.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Replaces matches from left to right in one pass and does not look at the result again: "----"
// with "--" replaced by "-" becomes "--", not "-".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving start forward, so the loop below
    // would not end.
    if (from.empty()) return;
    std::string out;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
        out.append(text, start, found - start);
        out += to;
    }
    out.append(text, start);
    text = std::move(out);
}

// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass through untouched.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Leading and trailing characters with the Unicode White_Space property removed.
std::string trim_unicode_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        // Moves next past one whole character and sets c negative for malformed UTF-8. Trimming
        // stops there, so damaged bytes are kept. begin follows only after the character has
        // proved to be white space, which keeps the cut on a character boundary.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Stopping at begin makes a text of nothing but white space come out empty, since begin has
    // then already reached the end.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string unicode_lowercase(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The pointer refers into the tag map and is valid only as long as that map is. Null means that
// the group is absent.
const TagTable* table(const GroupedTags& tags, const TagGroup& group) {
    const auto it = tags.find(group);
    return it == tags.end() ? nullptr : &it->second;
}

// The first sample whose tag map holds a `Default` table.
const GroupedTags* first_with_default_table(const std::vector<motilog::TelemetrySample>& samples) {
    // Samples without a tag map are skipped. The result points into the given samples, and null
    // means that none qualifies.
    for (const auto& sample : samples)
        if (sample.tag_map && table(*sample.tag_map, TagGroup::Default)) return &*sample.tag_map;
    return nullptr;
}

// Sets both fields together or neither: 24 gives the text "24.00 mm" and the number 24. The space
// disappears later, when the key is composed.
void set_focal_length_from_lens(CameraIdentifier& id, const TagTable& lens) {
    if (const float* v = lens.get_f32(TagKey::FocalLength)) {
        id.lens_info = fmt::format("{:.2f} mm", *v);
        id.focal_length = static_cast<double>(*v);
    }
}

// A decimal number, with an optional sign and nothing else around it: "24", "+4.5",
// "-1e3", "inf".
std::optional<double> parse_decimal(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so a plus is removed here. The second
    // check then refuses "+-5", which would otherwise pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed, so "24x" is refused. Leading blanks and values beyond the
    // range of double are refused too, because from_chars reports an error for them.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the first sample only. The lens's focal length is the preferred lens_info; a hash of the
// distortion data stands in for it when no focal length was found.
void apply_sony_rules(CameraIdentifier& id, const std::vector<motilog::TelemetrySample>& samples) {
    if (samples.empty() || !samples.front().tag_map) return;
    const GroupedTags& tags = *samples.front().tag_map;
    if (const TagTable* lens = table(tags, TagGroup::Lens)) {
        set_focal_length_from_lens(id, *lens);
        if (const std::string* name = lens->get_string(TagKey::DisplayName)) id.lens_model = *name;
    }
    const TagTable* distortion = table(tags, TagGroup::custom("LensDistortion"));
    if (!distortion) return;
    const vbase::Json* data = distortion->get_json(TagKey::Data);
    if (!data || !id.lens_info.empty() || !data->is_object() || !data->contains("focal_length_nm")) return;
    // Without all of its parts the hash would name every such lens alike, so there is none.
    for (const char* key : {"effective_sensor_height_nm", "unk1", "coeff_scale", "coeffs"})
        if (!data->contains(key)) return;
    // The hash is taken over the serialized text, so key names, nesting and number formatting are
    // all part of the result. Changing any of them gives the same lens a different identifier.
    vbase::Json hashed = vbase::Json::object();
    hashed["unk1"] = vbase::Json::array({data->at("focal_length_nm"), data->at("effective_sensor_height_nm")});
    hashed["unk2"] = data->at("unk1");
    hashed["unk3"] = data->at("coeff_scale");
    hashed["unk4"] = data->at("coeffs");
    const std::string text = hashed.dump();
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    // Written without leading zeros: a checksum of 0x00ab12cd becomes "ab12cd".
    id.lens_info = fmt::format("{:x}", crc);
}

// The steps build on each other and their order matters: the stabilisation text is settled first,
// then the field of view, which the last two rules may replace.
void apply_gopro_rules(CameraIdentifier& id, const std::vector<motilog::TelemetrySample>& samples) {
    const GroupedTags* tags = first_with_default_table(samples);
    if (!tags) return;
    // The table exists, since first_with_default_table returns only tag maps that have one.
    const TagTable& metadata = *table(*tags, TagGroup::Default);
    const auto text = [&](const char(&code)[5]) { return metadata.get_string(TagKey::unknown(fourcc(code))); };

    // "N/A" counts as no information. "N" and "Y" become "EIS-N" and "EIS-Y", and other values are
    // kept as they are.
    if (const std::string* eisa = text("EISA"); eisa && *eisa != "N/A") {
        id.additional = (*eisa == "N" || *eisa == "Y") ? "EIS-" + *eisa : *eisa;
    }
    // Consulted only if the tag before it left nothing. The line after it runs for both sources,
    // so an "N" from either one ends as "NO-EIS".
    if (const std::string* eise = text("EISE"); eise && id.additional.empty()) id.additional = "EIS-" + *eise;
    if (id.additional == "EIS-N") id.additional = "NO-EIS";

    if (const std::string* vfov = text("VFOV")) {
        static constexpr std::pair<char, const char*> kModes[] = {{'H', "Hyper"},  {'L', "Linear"}, {'M', "Medium"},
                                                                  {'N', "Narrow"}, {'S', "Super"},  {'W', "Wide"},
                                                                  {'X', "Max"}};
        // The raw text is the fallback: "W" turns into "Wide", but a letter outside the table or a
        // longer text stays as recorded.
        id.lens_info = *vfov;
        if (vfov->size() == 1) {
            for (const auto& [letter, mode] : kModes)
                if ((*vfov)[0] == letter) id.lens_info = mode;
        }
    }
    // Depends on the mode set just above: "Linear" with a value of 75 becomes "Narrow", while
    // exactly 80 stays "Linear".
    if (const float* zfov = metadata.get_f32(TagKey::unknown(fourcc("ZFOV")));
        zfov && id.lens_info == "Linear" && *zfov < 80.0f) {
        id.lens_info = "Narrow";
    }
    // Placed last because it overrides whatever the earlier rules chose, even when they found no
    // field of view.
    if (const std::string* prjt = text("PRJT"); prjt && *prjt == "GPMW") id.lens_info = "Max Wide";
}

void apply_insta360_rules(CameraIdentifier& id, const std::vector<motilog::TelemetrySample>& samples) {
    const GroupedTags* tags = first_with_default_table(samples);
    if (!tags) return;
    const vbase::Json* metadata = table(*tags, TagGroup::Default)->get_json(TagKey::Metadata);
    if (!metadata || !metadata->is_object()) return;
    // The prefix is cut and the number appended: "FovTypeLinear" with a fov of 110.4 yields
    // "Linear 110". A fov of zero or less adds nothing.
    if (const auto it = metadata->find("fov_type"); it != metadata->end() && it->is_string()) {
        id.lens_info = it->get<std::string>();
        replace_all(id.lens_info, "FovType", "");
    }
    if (const auto it = metadata->find("fov"); it != metadata->end() && it->is_number()) {
        const double fov = it->get<double>();
        if (fov > 0.0) id.lens_info += fmt::format(" {:.0f}", fov);
    }
    // Without this flag the field stays empty, which differs from an explicit false and its
    // "NO-EIS".
    if (const auto it = metadata->find("is_flowstate_online"); it != metadata->end() && it->is_boolean()) {
        id.additional = it->get<bool>() ? "EIS" : "NO-EIS";
    }
}

// Looks at no more than two samples and stops after the first if lens_info is filled by then.
// Within a sample later sources win: the lens table comes first, then the metadata's lens_info,
// then its focal_length. A lens_info preset by the caller therefore limits the search to one
// sample, but can still be overwritten by it.
void apply_general_rules(CameraIdentifier& id, const std::vector<motilog::TelemetrySample>& samples) {
    std::size_t visited = 0;
    for (const auto& sample : samples) {
        ++visited;
        if (sample.tag_map) {
            const GroupedTags& tags = *sample.tag_map;
            if (const TagTable* lens = table(tags, TagGroup::Lens)) {
                set_focal_length_from_lens(id, *lens);
                if (id.brand != "Runcam") {
                    if (const std::string* name = lens->get_string(TagKey::Name)) id.lens_model = *name;
                }
            }
            const TagTable* defaults = table(tags, TagGroup::Default);
            const vbase::Json* metadata = defaults ? defaults->get_json(TagKey::Metadata) : nullptr;
            if (metadata) {
                VLOG_DEBUG(kTarget, "Camera ID Brand: {}, Model: {}, Metadata: {}", id.brand, id.model,
                           metadata->dump());
                if (metadata->is_object()) {
                    // Returns a pointer into the metadata, or null when the member is missing or
                    // is not a string, so values of an unexpected type are ignored instead of
                    // raising an error.
                    const auto string_member = [&](const char* key) -> const std::string* {
                        const auto it = metadata->find(key);
                        return it != metadata->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
                    };
                    if (const std::string* s = string_member("lens_info")) id.lens_info = *s;
                    // Accepts a number or a text: 24 gives "24.00mm", and "24mm" is kept as
                    // written while 24 is stored as the number. A text that does not parse still
                    // becomes lens_info, but clears focal_length.
                    if (const auto it = metadata->find("focal_length"); it != metadata->end()) {
                        if (it->is_number()) {
                            const double n = it->get<double>();
                            id.lens_info = fmt::format("{:.2f}mm", n);
                            id.focal_length = n;
                        } else if (it->is_string()) {
                            id.lens_info = it->get<std::string>();
                            std::string number = id.lens_info;
                            replace_all(number, "mm", "");
                            id.focal_length = parse_decimal(number);
                        }
                    }
                    if (const std::string* s = string_member("lens_type")) id.lens_model = *s;
                    if (const std::string* s = string_member("resolution_format_name")) id.camera_setting = *s;
                }
            }
        }
        if (visited == 2 || !id.lens_info.empty()) break;
    }
}

// Writes only what goes before a value. In the multi-line form the comma follows the value and is
// added by the caller; in the single-line form it comes here, ahead of every field but the first.
void append_field(std::string& out, std::string_view name, bool multi_line, bool first) {
    out += multi_line ? "\n    " : first ? " " : ", ";
    out += name;
    out += ": ";
}

void append_text(std::string& out, const std::string& text) { motilog::tags_impl::append_debug_text(out, text); }

}  // namespace

// Size and rate come from the arguments, not from the telemetry. Without samples the brand rules
// are skipped and only the basic fields are set.
CameraIdentifier CameraIdentifier::from_telemetry(const motilog::TelemetryInput& input, std::uint64_t video_width,
                                                  std::uint64_t video_height, double fps) {
    CameraIdentifier id;
    // Kept as an integer in thousandths, so that fractional rates stay distinct: 59.94 becomes
    // 59940 and 60 becomes 60000.
    id.fps = vbase::to_u64(vbase::round_half_away(fps * 1000.0));
    id.video_width = video_width;
    id.video_height = video_height;
    id.brand = motilog::camera_type_name(input.camera_type);
    id.model = input.camera_type.model_name().value_or("");

    const std::string lower_brand = ascii_lowercase(id.brand);
    // A starting value for these two brands, which lets a key be composed even if the telemetry
    // says nothing about the lens.
    if (lower_brand == "caddx" || lower_brand == "runcam") id.lens_info = "wide";
    if (!id.brand.empty()) {
        // Keeps the brand from appearing twice in the key: brand "GoPro" with model "GoPro HERO11"
        // leaves " HERO11", and the trim removes the blank.
        replace_all(id.model, id.brand, "");
        id.model = trim_unicode_white_space(id.model);
    }

    if (input.samples) {
        if (id.brand == "Sony") {
            apply_sony_rules(id, *input.samples);
        } else if (id.brand == "GoPro") {
            apply_gopro_rules(id, *input.samples);
        } else if (id.brand == "Insta360") {
            apply_insta360_rules(id, *input.samples);
        } else {
            apply_general_rules(id, *input.samples);
        }
    }

    // Must follow the brand rules, whose results it joins, and precede the log line, which prints
    // the finished key.
    id.identifier = id.compose_identifier();
    VLOG_DEBUG(kTarget, "{}", id.fmt_debug(true));
    return id;
}

std::string CameraIdentifier::compose_identifier() const {
    // These three parts are required. lens_model and additional may be empty, which is what
    // produces the doubled or trailing dashes handled below.
    if (brand.empty() || model.empty() || lens_info.empty()) return {};
    // For these brands the rate is left out of the distinction, so clips of one camera setup share
    // a key at any frame rate.
    const std::uint64_t rate = (brand == "RED" || brand == "RED RAW") ? 0 : fps;
    std::string text = fmt::format("{}-{}-{}-{}-{}x{}@{}-{}", brand, model, lens_model, lens_info, video_width,
                                   video_height, rate, additional);
    replace_all(text, " ", "");
    // An empty lens_model leaves two dashes in a row. As each pass halves a run, two passes reduce
    // up to four dashes to one.
    replace_all(text, "--", "-");
    replace_all(text, "--", "-");
    // Drops the dash left by an empty additional: "A-B-wide-3840x2160@60000-" ends as
    // "a-b-wide-3840x2160@60000".
    const auto begin = text.find_first_not_of("- ");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of("- ");
    return unicode_lowercase(text.substr(begin, end - begin + 1));
}

std::string CameraIdentifier::fmt_debug(bool multi_line) const {
    std::string out = "CameraIdentifier {";
    const auto text_field = [&](std::string_view name, const std::string& value, bool first = false) {
        append_field(out, name, multi_line, first);
        append_text(out, value);
        if (multi_line) out += ',';
    };
    const auto number_field = [&](std::string_view name, std::uint64_t value) {
        append_field(out, name, multi_line, false);
        out += std::to_string(value);
        if (multi_line) out += ',';
    };
    text_field("brand", brand, true);
    text_field("model", model);
    text_field("lens_model", lens_model);
    text_field("lens_info", lens_info);
    append_field(out, "focal_length", multi_line, false);
    // The multi-line form nests the number one level deeper, with its own comma and closing
    // bracket; the comma after the whole field is added once for both branches.
    if (focal_length) {
        out += multi_line ? "Some(\n        " : "Some(";
        motilog::tags_impl::append_debug_f64(out, *focal_length);
        out += multi_line ? ",\n    )" : ")";
    } else {
        out += "None";
    }
    if (multi_line) out += ',';
    text_field("camera_setting", camera_setting);
    number_field("fps", fps);
    number_field("video_width", video_width);
    number_field("video_height", video_height);
    text_field("additional", additional);
    text_field("identifier", identifier);
    out += multi_line ? "\n}" : " }";
    return out;
}

// Maps models onto the name they share. The input has to be lowercase and without spaces, as
// compose_identifier produces it. The mini rule runs last so that it also catches names the first
// two have just rewritten: "hero12blackmini" becomes "hero11blackmini" and then "hero11black".
std::string normalize_gopro_model(std::string_view text) {
    std::string out(text);
    replace_all(out, "hero12", "hero11");
    replace_all(out, "hero13", "hero11");
    replace_all(out, "hero11blackmini", "hero11black");
    return out;
}

}  // namespace vantorix_core
