/*
 * Decodes an item block in one pass into a JSON object keyed by item name, then derives tags from
 * the finished object. Each item goes through item_name for its key and value_at for its values,
 * apart from the Cooke lens items, which have a parser of their own. The model and frame rate are
 * written to the caller's RedClipInfo during the pass, so they carry over from one block to the
 * next. Tags are added only after the last item has been read, which is why a failing block adds
 * none.
 */
#include "motilog/red/items.hpp"

#include "motilog/cooke/bin.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <string_view>

namespace motilog::red {
namespace {

using tags_impl::Json;
using tags_impl::LazyValue;
using tags_impl::TagGroup;
using tags_impl::TagKey;

struct Name {
    std::uint8_t id;
    std::string_view name;
};
// The names become keys of the Metadata object, and several are compared as text, here and where
// clip.cpp takes motion from frames. Renaming one means changing those places too. The closing {0,
// ""} row is an end mark and not an item.
constexpr std::array<Name, 50> kNames{{
    {6, "camera_pin"}, {8, "exposure_time"}, {13, "white_balance_kelvin"}, {14, "white_balance_tint"},
    {15, "saturation"}, {17, "brightness"}, {19, "contrast"}, {25, "camera_id"}, {26, "reel_id"}, {27, "clip_id"},
    {35, "local_date"}, {36, "local_time"}, {37, "camera_firmware_version"}, {48, "gmt_date"}, {49, "gmt_time"},
    {57, "lens_cooke_i_static"}, {58, "lens_cooke_i_dynamic"}, {59, "iso"}, {86, "file_name"},
    {101, "firmware_revision"}, {102, "record_framerate"}, {107, "focal_length"}, {108, "focus_distance"},
    {110, "lens_brand"}, {112, "lens_name"}, {113, "camera_network_name"}, {116, "lens_focus_distance_near"},
    {117, "lens_focus_distance_far"}, {118, "user_production_name"}, {119, "user_director"},
    {120, "user_director_of_photography"}, {121, "user_copyright"}, {122, "user_unit"}, {123, "user_location"},
    {124, "user_camera_operator"}, {125, "user_scene"}, {126, "user_take"}, {127, "camera_acceleration"},
    {128, "camera_rotation"}, {134, "resolution_format_name"}, {157, "lens_serial_number"}, {158, "lens_owner"},
    {160, "camera_model"}, {161, "sensor_name"}, {171, "3d_lut1"}, {176, "fps"}, {190, "redcode"},
    {191, "record_fps"}, {193, "3d_lut2"}, {0, ""},
}};

struct Pitch {
    std::string_view model;
    std::uint32_t pitch;
};
// The model has to match in full, case included; a model not listed gets no pixel pitch tag.
constexpr std::array<Pitch, 5> kPixelPitch{{
    {"Raven", 5000}, {"KOMODO 6K", 4400}, {"V-RAPTOR 8K VV", 5000}, {"V-RAPTOR 8K S35", 3200},
    {"DSMC2 DRAGON-X 6K S35", 5000},
}};

IoError cut() { return unexpected_eof("failed to fill whole buffer"); }

std::string format_three_decimals(const float& v) { return fmt::format("{:.3f}", v); }
std::string compact_json(const Json& v) { return v.dump(); }

std::uint32_t be(std::span<const std::uint8_t> b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The j-th value of the data by its type code; none for a code not read.
IoResult<std::optional<Json>> value_at(std::uint8_t type, std::span<const std::uint8_t> data, std::size_t j) {
    // Value j needs j + 1 whole values in the data: the third float, j = 2, needs 12 bytes.
    const auto need = [&](std::size_t width) { return data.size() >= width * (j + 1); };
    switch (type) {
        // Text takes all of the data, whatever j is. Invalid UTF-8 gives an empty string, not an
        // error.
        case 0x10: {
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            return std::optional<Json>(util::find_invalid_utf8(text) ? std::string() : std::string(text));
        }
        case 0x20: {
            if (!need(4)) return vbase::err(cut());
            // The four bytes are the bit pattern of a 32-bit float, so they are reinterpreted, not
            // converted: 3F 80 00 00 gives 1.0. Non-finite values become null, as JSON cannot hold
            // them.
            const double v = std::bit_cast<float>(be(data, 4 * j, 4));
            return std::optional<Json>(std::isfinite(v) ? Json(v) : Json(nullptr));
        }
        case 0x30:
            if (!need(1)) return vbase::err(cut());
            return std::optional<Json>(Json(std::uint64_t{data[j]}));
        case 0x40: {
            if (!need(2)) return vbase::err(cut());
            // The cast to 16 bits brings back the sign: FF FF gives -1, not 65535. Values from 0
            // up are stored as unsigned, like those of the other integer codes.
            const auto v = static_cast<std::int16_t>(be(data, 2 * j, 2));
            return std::optional<Json>(v < 0 ? Json(std::int64_t{v}) : Json(static_cast<std::uint64_t>(v)));
        }
        case 0x60:
            if (!need(4)) return vbase::err(cut());
            return std::optional<Json>(Json(std::uint64_t{be(data, 4 * j, 4)}));
        // No value rather than an error, so one item of another type does not cost the rest of the
        // block.
        default: return std::optional<Json>();
    }
}

}  // namespace

std::string item_name(std::uint8_t id) {
    // The search stops short of the end mark, so id 0 is not found and comes out as "0x0".
    const auto found = std::find_if(kNames.begin(), kNames.end() - 1, [&](const Name& n) { return n.id == id; });
    if (found != kNames.end() - 1) return std::string(found->name);
    return fmt::format("0x{:x}", id);
}

IoResult<void> read_metadata_items(RedClipInfo& info, std::span<const std::uint8_t> block,
                                   tags_impl::GroupedTags& tags, const ParseOptions& options) {
    Json object = Json::object();
    std::size_t p = 0;
    // p never passes the end, because an item is checked to fit before p moves over it; the
    // subtraction therefore cannot wrap. A single byte left over is ignored.
    while (block.size() - p >= 2) {
        // The size counts the whole item: two bytes of size, one of type, one of id and then the
        // data. An item of size 8 thus carries four data bytes, enough for one float.
        const std::size_t size = be(block, p, 2);
        // A size of 0, 1 or 2 ends the list, as zero bytes after the last item do. A size of 3 has
        // room for a type but no id and counts as cut off.
        if (size < 3) break;
        if (size > block.size() - p || size == 3) return vbase::err(cut());
        const std::uint8_t type = block[p + 2];
        const std::string name = item_name(block[p + 3]);
        const auto data = block.subspan(p + 4, size - 4);
        // The two motion items hold one value per axis; for the others only the first value is
        // read, even if more data follows.
        const std::size_t count = name == "camera_acceleration" || name == "camera_rotation" ? 3 : 1;

        std::optional<Json> value;
        if (name == "lens_cooke_i_static" || name == "lens_cooke_i_dynamic")
            if (auto records = cooke::bin::parse_cooke_records(data)) value = Json(std::move(*records));
        // Reached by Cooke items too when their records do not parse; they are then read by their
        // type code.
        if (!value) {
            Json values = Json::array();
            for (std::size_t j = 0; j < count; ++j) {
                VTRY(std::optional<Json> v, value_at(type, data, j));
                if (!v) continue;
                // Set at once, so it holds even if a later item fails. A model that is not text
                // clears one learnt from an earlier block, and the frame rate below does the same
                // when it is not a number.
                if (name == "camera_model")
                    info.model = v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
                if (name == "record_framerate")
                    info.frame_rate = v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
                values.push_back(std::move(*v));
            }
            // A lone value is stored bare, the motion items as an array of three. A type code that
            // is not read leaves an empty array, which the number and text checks below pass over.
            value = count == 1 && values.size() == 1 ? std::move(values[0]) : std::move(values);
        }
        // When an id occurs twice in a block, the later item replaces the earlier.
        object[name] = std::move(*value);
        p += size;
    }
    // Leaves a block without items with no Metadata tag, which motion_from_frames takes as a frame
    // to pass over.
    if (object.empty()) return {};

    if (const auto it = object.find("focal_length"); it != object.end() && it->is_number())
        tags_impl::add_tag(tags,
                           {TagGroup::Lens, TagKey::FocalLength, std::nullopt, "Focal length",
                            LazyValue<float>::from_parsed(static_cast<float>(it->get<double>()), format_three_decimals)},
                           options);
    if (const auto it = object.find("lens_name"); it != object.end() && it->is_string())
        tags_impl::add_tag(tags, util::parsed_tag(TagGroup::Lens, TagKey::Name, "Lens name", it->get<std::string>()), options);
    // Uses the model known so far, not just this block's: a frame block without a camera_model
    // item still gets the pitch if the clip header named the model.
    if (info.model) {
        const auto row = std::find_if(kPixelPitch.begin(), kPixelPitch.end(), [&](const Pitch& r) { return r.model == *info.model; });
        if (row != kPixelPitch.end())
            tags_impl::add_tag(tags,
                               util::parsed_tag(TagGroup::Imager, TagKey::PixelPitch, "Pixel pitch",
                                                tags_impl::U32x2{row->pitch, row->pitch}),
                               options);
    }
    // Comes last because it moves the object away, and the lookups above still read from it.
    tags_impl::add_tag(tags,
                       {TagGroup::Default, TagKey::Metadata, std::nullopt, "Metadata",
                        LazyValue<Json>::from_parsed(std::move(object), compact_json)},
                       options);
    return {};
}

}  // namespace motilog::red
