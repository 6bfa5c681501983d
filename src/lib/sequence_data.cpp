/*
 * Turns an effect instance into a flat run of bytes for the host to save, and turns such bytes
 * back into a live instance. Flattening encodes the parameters and the optional base state under
 * the instance's locks. Unflattening first looks for a live instance with the saved id; failing
 * that, it decodes the bytes, bounds the numbers and inserts a new instance, or creates one with
 * defaults if the bytes cannot be read. The format has no field tags, so the encoder, the decoder
 * and the size calculation must list the same fields in the same order and widths.
 */
#include "vantorix_adobe/lib/sequence_data.hpp"

#include "fxhostkit/pf/arb_string.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/project/import.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vantorix_adobe {

namespace {

// Writer and Reader copy integers with memcpy and swap nothing, so on a big-endian machine the
// same bytes would read as other numbers.
static_assert(std::endian::native == std::endian::little, "the byte form is written as the machine's integers");

// 1 + 64 + 7 = 72 bytes. The eight values are seven sizes and counts and the frame rate; the
// presence byte in front is counted by encoded_size, not here.
constexpr std::size_t kBaseBytes = 1 + 8 * 8 + 7;  // flag 0, values 1-8, flags 1-7

// Appends fields to one growing vector. The reserved size just saves reallocations: a wrong one
// costs time, not data.
class Writer {
public:
    explicit Writer(std::size_t reserve) { bytes_.reserve(reserve); }
    // The width written is that of the argument's type, so changing the type of a field in the
    // structs changes the byte form and must be matched in the reader.
    template <typename T>
    void put(T value) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    }
    void put_id(ParamId id) { put(static_cast<std::uint32_t>(id)); }
    // Exactly 0 or 1, since get_bool refuses other bytes.
    void put_bool(bool value) { put(static_cast<std::uint8_t>(value ? 1 : 0)); }
    // An 8-byte length and then the characters, with no terminator: "abc" takes 11 bytes.
    void put_text(const std::string& text) {
        put(static_cast<std::uint64_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Every read is checked against the bytes left; a count is compared with them before
// anything is reserved for it. The first failed read says what it met and where.
class Reader {
public:
    // The span shrinks from the front as fields are read; the full size is kept so that a position
    // can be worked out from what is left.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
    template <typename T>
    std::optional<T> get() {
        // Noted before the length check, so that a read that fails is reported where it began:
        // with 60 of 100 bytes left, that is byte 40.
        at_ = size_ - bytes_.size();
        if (bytes_.size() < sizeof(T)) return fail(fmt::format("{} bytes needed, {} left", sizeof(T), bytes_.size()));
        T value;
        // Fields follow each other without padding, so a double may lie at an odd offset; memcpy
        // reads it where a cast pointer would need alignment.
        std::memcpy(&value, bytes_.data(), sizeof(T));
        bytes_ = bytes_.subspan(sizeof(T));
        return value;
    }
    std::optional<ParamId> get_id() {
        const auto raw = get<std::uint32_t>();
        if (!raw) return std::nullopt;
        // Checked before the cast, so that a ParamId outside the known parameters does not reach
        // the maps.
        if (*raw >= vantorix_plugin_base::kParamIdCount) return fail(fmt::format("parameter id {}", *raw));
        return static_cast<ParamId>(*raw);
    }
    std::optional<bool> get_bool() {
        const auto raw = get<std::uint8_t>();
        if (!raw) return std::nullopt;
        if (*raw > 1) return fail(fmt::format("a yes-or-no byte of {}", *raw));
        return *raw == 1;
    }
    std::optional<std::string> get_text() {
        const auto length = get<std::uint64_t>();
        if (!length) return std::nullopt;
        // Compared before the string is built, so a damaged length cannot cause a huge allocation.
        // It also makes the narrowing to size_t lossless.
        if (*length > bytes_.size()) return fail(fmt::format("a text of {} bytes, {} left", *length, bytes_.size()));
        std::string text(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(*length));
        bytes_ = bytes_.subspan(static_cast<std::size_t>(*length));
        if (!fxhostkit::pf::is_utf8(text)) return fail("a text that is not UTF-8");
        return text;
    }
    // A count of entries of at least `entry_bytes` each.
    std::optional<std::uint64_t> get_count(std::size_t entry_bytes) {
        const auto count = get<std::uint64_t>();
        if (!count) return std::nullopt;
        // Dividing the bytes left avoids the overflow that count * entry_bytes could have. With 30
        // bytes left and 12 per entry, 2 entries pass and 3 fail. An entry size of 0 is not
        // allowed.
        if (*count > bytes_.size() / entry_bytes)
            return fail(fmt::format("{} entries of {} bytes or more, {} bytes left", *count, entry_bytes, bytes_.size()));
        return count;
    }
    // Names the field of the failed read.
    std::string failure(std::string_view field) const {
        // A double cut short four bytes before the end of 44 bytes gives "fps at byte 40 of 44: 8
        // bytes needed, 4 left".
        return fmt::format("{} at byte {} of {}: {}", field, failed_at_, size_, failure_);
    }

private:
    // Returns nullopt, which converts to whichever optional the caller returns. A later failure
    // does not replace the first, which is nearest to the cause.
    std::nullopt_t fail(std::string what) {
        if (failure_.empty()) {
            failure_ = std::move(what);
            failed_at_ = at_;
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t size_;
    std::size_t at_ = 0;  // where the last read began: a text or count at its length
    std::string failure_;
    std::size_t failed_at_ = 0;
};

// A field read, or the failure that names it.
#define VREAD(decl, field, expr)                                 \
    auto decl##_opt = (expr);                                    \
    if (!decl##_opt) return vbase::err(in.failure(field));       \
    auto decl = *decl##_opt

using Decoded = vbase::Result<InstanceParams, std::string>;

// Reads the fields in the order encode_instance writes them, after the instance id. The first
// failed read returns at once, and the partly filled parameters are discarded with it.
Decoded read_params(Reader& in) {
    InstanceParams p;
    VREAD(marker, "marker", in.get<std::uint8_t>());
    p.marker = marker;
    VREAD(footage, "footage_path", in.get_text());
    p.footage_path = std::move(footage);
    VREAD(instance_id, "instance_id", in.get_text());
    p.instance_id = std::move(instance_id);
    VREAD(source_width, "source_width", in.get<std::uint64_t>());
    VREAD(source_height, "source_height", in.get<std::uint64_t>());
    VREAD(fps, "fps", in.get<double>());
    VREAD(ticks, "frame_duration_ticks", in.get<std::int64_t>());
    p.source_width = source_width;
    p.source_height = source_height;
    p.fps = fps;
    p.frame_duration_ticks = ticks;
    // The argument is the smallest size of an entry: here a 4-byte id and an 8-byte double.
    VREAD(f64_count, "f64_values", in.get_count(12));
    for (std::uint64_t i = 0; i < f64_count; ++i) {
        VREAD(id, "f64_values", in.get_id());
        VREAD(value, "f64_values", in.get<double>());
        // An id that occurs twice keeps its later value.
        p.f64_values[id] = value;
    }
    // A 4-byte id and one byte.
    VREAD(bool_count, "bool_values", in.get_count(5));
    for (std::uint64_t i = 0; i < bool_count; ++i) {
        VREAD(id, "bool_values", in.get_id());
        VREAD(value, "bool_values", in.get_bool());
        p.bool_values[id] = value;
    }
    // A 4-byte id and an 8-byte length, the size of an entry whose text is empty.
    VREAD(string_count, "string_values", in.get_count(12));
    for (std::uint64_t i = 0; i < string_count; ++i) {
        VREAD(id, "string_values", in.get_id());
        VREAD(value, "string_values", in.get_text());
        p.string_values[id] = std::move(value);
    }
    VREAD(i32_count, "i32_values", in.get_count(8));
    for (std::uint64_t i = 0; i < i32_count; ++i) {
        VREAD(id, "i32_values", in.get_id());
        VREAD(value, "i32_values", in.get<std::int32_t>());
        p.i32_values[id] = value;
    }
    VREAD(keyframed_count, "keyframed_params", in.get_count(4));
    for (std::uint64_t i = 0; i < keyframed_count; ++i) {
        VREAD(id, "keyframed_params", in.get_id());
        p.keyframed_params.insert(id);
    }
    VREAD(speed_count, "video_speeds", in.get_count(8));
    // Bounded by the input: get_count has made sure that this many doubles fit in the bytes left.
    p.video_speeds.reserve(static_cast<std::size_t>(speed_count));
    for (std::uint64_t i = 0; i < speed_count; ++i) {
        VREAD(value, "video_speeds", in.get<double>());
        p.video_speeds.push_back(value);
    }
    VREAD(remap_hash, "time_remap_hash", in.get<std::uint64_t>());
    p.time_remap_hash = remap_hash;
    return p;
}

// Two kinds of nothing: a presence byte of 0 is a success holding an empty optional, while an
// unreadable byte is an error.
vbase::Result<std::optional<BaseInstance>, std::string> read_base(Reader& in) {
    VREAD(present, "the base state's presence", in.get_bool());
    if (!present) return std::optional<BaseInstance>{};
    BaseInstance base;
    VREAD(flag0, "the base state", in.get_bool());
    base.write_back_pending = flag0;
    // The order of these pointers is the byte order and must match the list in encode_instance.
    // Two swapped entries would still decode, with their values exchanged.
    std::uint64_t* values[] = {&base.video_width,    &base.video_height,    &base.output_width,
                               &base.output_height,  &base.timeline_width,  &base.timeline_height,
                               &base.frame_count};
    for (auto* value : values) {
        VREAD(v, "the base state", in.get<std::uint64_t>());
        *value = v;
    }
    VREAD(fps, "the base state", in.get<double>());
    base.fps = fps;
    // Bound to the encoder's order in the same way; the first flag has already been read, ahead of
    // the sizes.
    bool* flags[] = {&base.has_motion_data,      &base.instance_id_unique, &base.cache_keyframes_every_frame,
                     &base.framebuffer_inverted, &base.stretch_scales_size, &base.rotation_from_video,
                     &base.extra_flag_7};
    for (auto* flag : flags) {
        VREAD(f, "the base state", in.get_bool());
        *flag = f;
    }
    return std::optional<BaseInstance>(std::move(base));
}

}  // namespace

// The exact length of what encode_instance writes, to be changed along with it. The 32 stands for
// width, height, rate and ticks at 8 bytes each. Parameters with empty texts and lists take 114
// bytes without a base state, and 186 with one.
std::size_t encoded_size(const InstanceParams& p, bool with_base) {
    std::size_t size = 8 + 1 + 8 + p.footage_path.size() + 8 + p.instance_id.size() + 32;
    size += 8 + 12 * p.f64_values.size() + 8 + 5 * p.bool_values.size() + 8;
    for (const auto& [id, text] : p.string_values) size += 12 + text.size();
    size += 8 + 8 * p.i32_values.size() + 8 + 4 * p.keyframed_params.size() + 8 + 8 * p.video_speeds.size() + 8;
    return size + 1 + (with_base ? kBaseBytes : 0);
}

// The id comes first so that unflatten_instance can look for a live instance without decoding the
// rest. The host_behind marks are not written; they are made anew on restoring.
std::vector<std::uint8_t> encode_instance(std::uint64_t id, const InstanceParams& p,
                                          const std::optional<BaseInstance>& base) {
    Writer out(encoded_size(p, base.has_value()));
    out.put(id);
    out.put(p.marker);
    out.put_text(p.footage_path);
    out.put_text(p.instance_id);
    out.put(p.source_width);
    out.put(p.source_height);
    out.put(p.fps);
    out.put(p.frame_duration_ticks);
    out.put(static_cast<std::uint64_t>(p.f64_values.size()));
    for (const auto& [key, value] : p.f64_values) out.put_id(key), out.put(value);
    out.put(static_cast<std::uint64_t>(p.bool_values.size()));
    for (const auto& [key, value] : p.bool_values) out.put_id(key), out.put_bool(value);
    out.put(static_cast<std::uint64_t>(p.string_values.size()));
    for (const auto& [key, value] : p.string_values) out.put_id(key), out.put_text(value);
    out.put(static_cast<std::uint64_t>(p.i32_values.size()));
    for (const auto& [key, value] : p.i32_values) out.put_id(key), out.put(value);
    out.put(static_cast<std::uint64_t>(p.keyframed_params.size()));
    for (const auto key : p.keyframed_params) out.put_id(key);
    out.put(static_cast<std::uint64_t>(p.video_speeds.size()));
    for (const auto speed : p.video_speeds) out.put(speed);
    out.put(p.time_remap_hash);
    // Written in both cases, since read_base decides by this byte whether a base state follows.
    out.put_bool(base.has_value());
    if (base) {
        out.put_bool(base->write_back_pending);
        for (const auto value : {base->video_width, base->video_height, base->output_width, base->output_height,
                                 base->timeline_width, base->timeline_height, base->frame_count})
            out.put(value);
        out.put(base->fps);
        for (const bool flag : {base->has_motion_data, base->instance_id_unique, base->cache_keyframes_every_frame,
                                base->framebuffer_inverted, base->stretch_scales_size, base->rotation_from_video,
                                base->extra_flag_7})
            out.put_bool(flag);
    }
    return out.take();
}

namespace {

// Restored numbers drive allocations, loops over frames, host requests and the values the
// cache answers for the host's parameters, and a saved project may be old or damaged: each is
// brought within what a real clip, or its parameter, has. A frame count or rate out of range
// is unknown (0) until the clip is loaded again; a parameter value out of its range is dropped
// from the cache, so that the host's own value answers.
std::uint64_t restored_size(std::uint64_t side) { return std::min(side, vantorix_core::project::kMaxVideoSide); }
double restored_rate(double fps) { return std::isfinite(fps) && fps > 0.0 ? fps : 0.0; }

// Both ends of the range belong to it. A parameter without a range accepts every finite value,
// while NaN and infinities are refused either way.
bool within(double value, const std::optional<std::pair<double, double>>& range) {
    return std::isfinite(value) && (!range || (value >= range->first && value <= range->second));
}

// A pair of sizes that stand for the output size parameters: both dropped (0) unless each
// side is 0 or within its parameter's range; with `as_values` (the pair is the parameters'
// values themselves), unless the pair is unset (0, 0) or within both ranges.
void bound_output_pair(std::uint64_t& width, std::uint64_t& height, bool as_values) {
    const auto in_range = [](std::uint64_t side, ParamId id) {
        return within(static_cast<double>(side), slider_range(id));
    };
    const bool unset = width == 0 && height == 0;
    // The pair (1920, 0) stays without as_values if 1920 is in range, as a 0 side counts as unset
    // there. With as_values, the 0 would itself have to lie in the height's range.
    const bool keep = as_values ? unset || (in_range(width, ParamId::OutputWidth) && in_range(height, ParamId::OutputHeight))
                                : (width == 0 || in_range(width, ParamId::OutputWidth)) &&
                                      (height == 0 || in_range(height, ParamId::OutputHeight));
    // One bad side takes the other with it, so that a restored side is not paired with a zero made
    // here.
    if (!keep) width = height = 0;
}

// Works on decoded values that no other thread can see yet, so it takes no locks.
void bound_restored(InstanceParams& params, std::optional<BaseInstance>& base) {
    // The cache answers these for the output size parameters (0, 0: the host's values).
    bound_output_pair(params.source_width, params.source_height, true);
    params.fps = restored_rate(params.fps);
    std::erase_if(params.f64_values, [](const auto& entry) {
        // A value stays if holding it to its slider gives back the same number. Where 120 would be
        // held to 100, the entry is erased rather than changed to 100.
        return !std::isfinite(entry.second) || held_slider_value(entry.first, entry.second) != entry.second;
    });
    // The speeds form one sequence, so a single NaN or infinity discards the whole list; dropping
    // one entry would shift those after it.
    if (!std::ranges::all_of(params.video_speeds, [](double speed) { return std::isfinite(speed); })) {
        // Made again from the clip's time remapping at its next frame.
        params.video_speeds.clear();
        // Reset together with the speeds, so that no hash is left beside a list that is gone.
        params.time_remap_hash = 0;
    }
    for (auto& [id, value] : params.i32_values) {
        const auto choices = popup_choice_count(id);
        // Unlike slider values, a choice is moved to the nearest valid index: with 4 choices, 7
        // becomes 3 and -1 becomes 0. Zero choices are skipped because clamp needs an upper bound
        // not below the lower one. Ids without a choice count keep their value.
        if (choices && *choices > 0)
            value = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(*choices) - 1));
    }
    if (!base) return;
    base->video_width = restored_size(base->video_width);
    base->video_height = restored_size(base->video_height);
    // Both written into the output size parameters: the loaded clip's, and the timeline's by
    // its button.
    bound_output_pair(base->output_width, base->output_height, false);
    bound_output_pair(base->timeline_width, base->timeline_height, false);
    if (base->frame_count > vantorix_core::project::kMaxFrameCount) base->frame_count = 0;
    base->fps = restored_rate(base->fps);
}

}  // namespace

// Reads the id, the parameters and the base state in turn from one Reader, so each step starts
// where the previous one stopped. An error carries the text that names the field and its position.
vbase::Result<DecodedInstance, std::string> decode_instance(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    VREAD(id, "the instance id", in.get<std::uint64_t>());
    auto params = read_params(in);
    if (!params) return vbase::err(std::move(params).error());
    auto base = read_base(in);
    if (!base) return vbase::err(std::move(base).error());
    // Bounded before the result leaves, so callers do not see the raw numbers. The dereferenced
    // base may still be an empty optional.
    bound_restored(*params, *base);
    return DecodedInstance{id, std::move(*params), std::move(*base)};
}

// The id is shown whenever its eight bytes are there, even if what follows is damaged: "17 (240
// bytes)", or "of 5 bytes" for input too short to hold one.
void log_unreadable_instance(std::span<const std::uint8_t> bytes, std::string_view why, std::uint64_t fresh) {
    std::string saved = "of " + std::to_string(bytes.size()) + " bytes";
    if (bytes.size() >= 8) {
        std::uint64_t id = 0;
        std::memcpy(&id, bytes.data(), 8);
        saved = std::to_string(id) + " (" + std::to_string(bytes.size()) + " bytes)";
    }
    VLOG_WARN(kLogTarget, "The saved effect instance {} could not be read ({}): its settings are dropped, and the effect "
              "goes on with the new instance {} and its defaults", saved, why, fresh);
}

// The id must belong to an instance that exists; an unknown one fails the check instead of giving
// empty data.
Flattened flatten_instance(std::uint64_t id) {
    auto instance = find_instance(id);
    VCHECK(instance.has_value(), "Instance not found in static map");
    // The instance is locked before its parameters, the order unflatten_instance uses too. Both
    // locks last until the bytes are made, so the parameters and the base state belong to the same
    // moment.
    const auto guard = (*instance)->read();
    const auto params = guard->params->read();
    return {kSequenceDataHeader, encode_instance(id, *params, guard->vantorix)};
}

// Returns the id the caller has to use from now on, which differs from the saved one when a fresh
// instance had to be made.
std::uint64_t unflatten_instance(std::span<const std::uint8_t> bytes) {
    std::uint64_t id = 0;
    if (bytes.size() >= 8) std::memcpy(&id, bytes.data(), 8);
    // A live instance takes precedence: its current settings stay, and the saved bytes after the
    // id are not read. Input shorter than an id goes to the decoder, whose first read fails and
    // supplies the reason for the log.
    if (bytes.size() < 8 || !instance_is_live(id)) {
        auto decoded = decode_instance(bytes);
        if (!decoded) {
            // Created before logging, because the message names the new id.
            const std::uint64_t fresh = create_instance();
            log_unreadable_instance(bytes, decoded.error(), fresh);
            return fresh;
        }
        // The numbers it renders with are for the host to hold as well: the saved effect may have
        // learned them in a frame the host's controls had not caught up with.
        auto& restored = decoded->params;
        // Runs after the bounding, so dropped values are not marked, and before the move below,
        // which empties the parameters this reference points to. Text values are not marked.
        for (const auto& [key, value] : restored.f64_values) restored.host_behind.values.insert(key);
        for (const auto& [key, value] : restored.bool_values) restored.host_behind.values.insert(key);
        for (const auto& [key, value] : restored.i32_values) restored.host_behind.values.insert(key);
        insert_instance(id, vbase::make_shared_locked<Instance>(
                                Instance{vbase::make_shared_locked<InstanceParams>(std::move(decoded->params)),
                                         std::move(decoded->base)}));
    }
    auto instance = find_instance(id);
    if (!instance) return create_instance();  // emptied meanwhile by a global set-down
    bool made = false;
    SharedParams params;
    {
        auto guard = (*instance)->write();
        // Tested and filled under the same write lock, so two threads restoring one instance
        // cannot both make a base state.
        if (!guard->vantorix) {
            auto p = guard->params->write();
            guard->vantorix = new_base_instance(p->instance_id);
            // The shared handle is kept for the log line, which runs after both locks are
            // released; reading the parameters here would ask for a lock this thread already holds
            // for writing.
            params = guard->params;
            made = true;
        }
    }
    if (made) VLOG_INFO(kLogTarget, "_self.vantorix is none: {} | instance_id: {}", true, params->read()->instance_id);
    return id;
}

}  // namespace vantorix_adobe

#undef VREAD
