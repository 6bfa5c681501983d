/*
 * Turns a kind of setting and a video time into a value, asking the host provider first and
 * falling back to stored keyframes. The stored keyframes sit in ordered maps by timestamp, so a
 * lookup finds the two neighbours of a time and blends them with a curve chosen from both easings.
 * The JSON half of the code reads a whole object into a separate map before the store takes it,
 * and writes the same shape back. The provider's mutex guards just the provider calls; the store's
 * own maps have no lock here, so callers must keep edits apart from reads.
 */
#include "vantorix_core/keyframes.hpp"

#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/random.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace vantorix_core::keyframes {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::keyframes";

// Indexed by the enum's discriminant, so the order must match KeyframeType exactly. These strings
// are also the keys written to and read from projects; changing one makes projects that hold the
// former name fail to load.
constexpr std::array<std::string_view, kKeyframeTypeCount> kKindNames = {
    "Fov",
    "VideoRotation",
    "ZoomingSpeed",
    "ZoomingCenterX",
    "ZoomingCenterY",
    "MaxZoom",
    "AdditionalRotationX",
    "AdditionalRotationY",
    "AdditionalRotationZ",
    "AdditionalTranslationX",
    "AdditionalTranslationY",
    "AdditionalTranslationZ",
    "BackgroundMargin",
    "BackgroundFeather",
    "LockHorizonAmount",
    "LockHorizonRoll",
    "LensCorrectionStrength",
    "LightRefractionCoeff",
    "SmoothingParamTimeConstant",
    "SmoothingParamTimeConstant2",
    "SmoothingParamSmoothness",
    "SmoothingParamPitch",
    "SmoothingParamRoll",
    "SmoothingParamYaw",
    "VideoSpeed",
};

// Same order as the Easing discriminants, because lookups cast between index and enum in both
// directions.
constexpr std::array<std::string_view, 4> kEasingNames = {"NoEasing", "EaseIn", "EaseOut", "EaseInOut"};

// The largest id a new keyframe can draw.
constexpr std::uint32_t kMaxRandomId = 2147483639;
// Keyframes closer than this (µs) to a new value are overwritten rather than joined.
constexpr std::int64_t kMergeDistanceUs = 1000;

// The per-thread fast generator as a standard bit source, for an unbiased range.
struct FastBits {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return vbase::random_u64(); }
};

// Requires a non-null provider. The lock is held while the host callback runs and std::mutex is
// not recursive, so the callback must not query a store sharing this provider through
// value_at_video_timestamp, is_keyframed or varies.
std::optional<double> ask_provider(const KeyframeStore& store, KeyframeType kind, double timestamp_ms) {
    KeyframeProvider& provider = *store.keyframe_provider;
    std::lock_guard lock(provider.mutex);
    return provider.fn ? provider.fn(store, kind, timestamp_ms) : std::nullopt;
}

// a - b without overflow, rounded once to f64.
double difference(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<__int128>(a) - b); }

bool eases_out(Easing e) { return e == Easing::EaseOut || e == Easing::EaseInOut; }
bool eases_in(Easing e) { return e == Easing::EaseIn || e == Easing::EaseInOut; }

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// --- Reading the "keyframes" object ---------------------------------------------------------

using ParseResult = vbase::Result<KeyframeMap, std::string>;

// Decimal text of a signed 64-bit integer: an optional "-", then digits only.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    // The sign is dropped only for the digit check; from_chars below reads the full text, sign
    // included. A lone "-" leaves no digits and is refused, as are "+5", " 5" and "1.5".
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone do not guarantee a fit: 9223372036854775808 is one past the maximum, sets the
    // error code and is refused rather than clamped.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view type_name(const vbase::Json& value) {
    switch (value.type()) {
        case vbase::Json::value_t::null: return "null";
        case vbase::Json::value_t::boolean: return "a boolean";
        case vbase::Json::value_t::string: return "a string";
        case vbase::Json::value_t::array: return "an array";
        case vbase::Json::value_t::object: return "an object";
        default: return "a number";
    }
}

vbase::Result<std::uint32_t, std::string> read_id(const vbase::Json& value) {
    // Only integers written without fraction or exponent; the reader keeps those apart.
    if (value.is_number_unsigned()) {
        const std::uint64_t id = value.get<std::uint64_t>();
        // 4294967295 is accepted and 4294967296 refused. Ids read from a project may therefore be
        // 0 or lie above the range that random_keyframe_id draws from.
        if (id <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(id);
        return vbase::err(fmt::format("\"id\" {} does not fit in 32 bits", id));
    }
    if (value.is_number_integer()) return vbase::err(fmt::format("\"id\" {} is negative", value.get<std::int64_t>()));
    return vbase::err(fmt::format("\"id\" is {}, not a non-negative integer", value.is_number() ? value.dump() : std::string(type_name(value))));
}

vbase::Result<double, std::string> read_value(const vbase::Json& value) {
    if (value.is_number()) return value.get<double>();
    return vbase::err(fmt::format("\"value\" is {}, not a number", type_name(value)));
}

vbase::Result<Easing, std::string> read_easing(const vbase::Json& value) {
    std::string_view name;
    // Two spellings are accepted: the plain string "EaseIn" and the one-member object {"EaseIn":
    // null}. serialize writes the plain string.
    if (value.is_string()) {
        name = value.get_ref<const std::string&>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        return vbase::err(fmt::format("\"easing\" is {}, not an easing name", value.is_object() ? "an object that is not {name: null}" : std::string(type_name(value))));
    }
    if (auto easing = easing_from_name(name)) return *easing;
    return vbase::err(fmt::format("unknown easing \"{}\"", vbase::log::bounded_quote(name)));
}

// Reads either the positional form [id, value, easing] or an object with named members. Only the
// object form may omit the id; other member names in it are ignored.
vbase::Result<Keyframe, std::string> read_keyframe(const vbase::Json& value) {
    Keyframe keyframe;
    if (value.is_array()) {
        if (value.size() != 3) {
            return vbase::err(fmt::format("a keyframe array holds {} elements, not [id, value, easing]", value.size()));
        }
        VTRY(keyframe.id, read_id(value[0]));
        VTRY(keyframe.value, read_value(value[1]));
        VTRY(keyframe.easing, read_easing(value[2]));
        return keyframe;
    }
    if (!value.is_object()) return vbase::err(fmt::format("a keyframe is {}, not an object or array", type_name(value)));
    // The value type keeps each member name once, so a repeated member cannot reach here.
    if (const auto id = value.find("id"); id != value.end()) {
        VTRY(keyframe.id, read_id(*id));
    } else {
        // The id is drawn anew on each read, so loading the same project twice gives such a
        // keyframe different ids.
        keyframe.id = random_keyframe_id();
    }
    const auto number = value.find("value");
    if (number == value.end()) return vbase::err(std::string("missing \"value\""));
    VTRY(keyframe.value, read_value(*number));
    const auto easing = value.find("easing");
    if (easing == value.end()) return vbase::err(std::string("missing \"easing\""));
    VTRY(keyframe.easing, read_easing(*easing));
    return keyframe;
}

}  // namespace

std::string_view keyframe_type_name(KeyframeType kind) {
    const auto index = static_cast<std::size_t>(kind);
    // An enum value cast from an out-of-range number yields an empty name instead of reading past
    // the table.
    return index < kKindNames.size() ? kKindNames[index] : std::string_view{};
}

std::optional<KeyframeType> keyframe_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) return static_cast<KeyframeType>(i);
    }
    return std::nullopt;
}

std::string_view easing_name(Easing easing) {
    const auto index = static_cast<std::size_t>(easing);
    return index < kEasingNames.size() ? kEasingNames[index] : std::string_view{};
}

std::optional<Easing> easing_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kEasingNames.size(); ++i) {
        if (kEasingNames[i] == name) return static_cast<Easing>(i);
    }
    return std::nullopt;
}

std::uint32_t random_keyframe_id() {
    FastBits bits;
    // The lower bound is 1, so a drawn id never equals the 0 of a default Keyframe. Nothing checks
    // the draw against ids already in use.
    return std::uniform_int_distribution<std::uint32_t>(1, kMaxRandomId)(bits);
}

vbase::Result<KeyframeMap, std::string> parse_keyframes(const vbase::Json& value) {
    if (!value.is_object()) return vbase::err(fmt::format("\"keyframes\" is {}, not an object", type_name(value)));
    KeyframeMap out;
    for (const auto& [kind_name, series] : value.items()) {
        const auto kind = keyframe_type_from_name(kind_name);
        if (!kind) return vbase::err(fmt::format("unknown keyframe kind \"{}\"", vbase::log::bounded_quote(kind_name)));
        if (!series.is_object()) {
            return vbase::err(fmt::format("{}: the keyframes are {}, not an object", kind_name, type_name(series)));
        }
        // Creates the series even when the object holds no keyframes, so a kind can be present
        // with an empty map. Lookups must test for emptiness as well as presence.
        KeyframeSeries& target = out[*kind];
        for (const auto& [key, keyframe] : series.items()) {
            const auto timestamp = parse_timestamp(key);
            if (!timestamp)
                return vbase::err(fmt::format("{}: \"{}\" is not a timestamp in microseconds", kind_name, vbase::log::bounded_quote(key)));
            auto parsed = read_keyframe(keyframe);
            if (!parsed) return vbase::err(fmt::format("{} at {}: {}", kind_name, key, parsed.error()));
            // Two spellings of one integer ("5", "05") collapse; the later wins.
            target.insert_or_assign(*timestamp, *parsed);
        }
    }
    return out;
}

double interpolate(Easing curve, double from, double to, double alpha) {
    // The curves are evaluated in single precision, as stored projects were made with.
    const float theta = static_cast<float>(alpha) * 3.1415927f;
    // NoEasing keeps this weight in double precision. Going from 10 to 20 at alpha 0.5, the
    // results are 15 for NoEasing, about 12.93 for EaseIn, about 17.07 for EaseOut and about 15
    // for EaseInOut.
    double f = alpha;
    switch (curve) {
        case Easing::NoEasing: break;
        case Easing::EaseIn: f = static_cast<double>(1.0f - std::cos(theta * 0.5f)); break;
        case Easing::EaseOut: f = static_cast<double>(std::sin(theta * 0.5f)); break;
        case Easing::EaseInOut: f = static_cast<double>((std::cos(theta) - 1.0f) * -0.5f); break;
    }
    return to * f + from * (1.0 - f);
}

std::optional<double> KeyframeStore::value_at_video_timestamp(KeyframeType kind, double timestamp_ms) const {
    const double scale = fps_scale.value_or(1.0);
    if (keyframe_provider) {
        // The provider takes milliseconds, while the stored series below uses microseconds. An
        // empty answer is not final: the stored keyframes are tried next.
        if (auto value = ask_provider(*this, kind, timestamp_ms * scale)) return value;
    }
    const auto series = keyframes.find(kind);
    if (series == keyframes.end() || series->second.empty()) return std::nullopt;
    const auto& map = series->second;
    // A single keyframe holds at every time. Returning here means the code below has at least two
    // keys.
    if (map.size() == 1) return map.begin()->second.value;

    // Clamping holds the first and last values outside the series and also keeps the iterators
    // valid: lower_bound cannot reach end(), and a time at the first key returns before std::prev
    // is taken. At 1.5 ms with a scale of 2, t is 3000 µs before clamping.
    const std::int64_t t = std::clamp(vbase::to_i64(vbase::round_half_away(timestamp_ms * 1000.0 * scale)),
                                      map.begin()->first, map.rbegin()->first);
    const auto next = map.lower_bound(t);
    if (next->first == t) return next->second.value;
    const auto prev = std::prev(next);
    // Here prev < t < next, so the divisor is positive and alpha lies between 0 and 1. With keys
    // at 1000 and 5000, t = 2000 gives 0.25.
    const double alpha = difference(t, prev->first) / difference(next->first, prev->first);

    const bool out = eases_out(prev->second.easing);
    const bool in = eases_in(next->second.easing);
    // The names swap sides: a keyframe's easing describes motion at that keyframe, the curve
    // describes the segment. Easing out of prev means a slow start, which is the EaseIn curve;
    // easing into next means a slow finish, which is EaseOut. An EaseIn on prev has no effect on
    // this segment.
    const Easing curve = out && in ? Easing::EaseInOut : out ? Easing::EaseIn : in ? Easing::EaseOut : Easing::NoEasing;
    return interpolate(curve, prev->second.value, next->second.value, alpha);
}

bool KeyframeStore::is_keyframed(KeyframeType kind) const {
    // The provider is asked at exactly 0, unscaled.
    if (keyframe_provider && ask_provider(*this, kind, 0.0)) return true;
    // An empty series counts as not keyframed, in line with value_at_video_timestamp returning
    // nothing for it.
    const auto series = keyframes.find(kind);
    return series != keyframes.end() && !series->second.empty();
}

bool KeyframeStore::varies(KeyframeType kind) const {
    // ask_provider releases the mutex before returning, which is what lets the block below lock it
    // again. The two calls are therefore not one atomic step.
    if (keyframe_provider && ask_provider(*this, kind, 0.0)) {
        KeyframeProvider& provider = *keyframe_provider;
        std::lock_guard lock(provider.mutex);
        return !provider.varies || provider.varies(*this, kind);
    }
    const auto series = keyframes.find(kind);
    // Counts keyframes without comparing values, so two keyframes with equal values still report
    // true.
    return series != keyframes.end() && series->second.size() > 1;
}

void KeyframeStore::set(KeyframeType kind, std::int64_t timestamp_us, double value) {
    const Keyframe fresh{.id = random_keyframe_id(), .value = value, .easing = Easing::EaseInOut};
    KeyframeSeries& series = keyframes[kind];
    // The window is inclusive at both ends, and the first match wins rather than the nearest. With
    // keyframes at 9000 and 10400, setting 10000 changes the one at 9000, whose timestamp does not
    // move. Saturation keeps the window ordered near the 64-bit limits.
    const auto near = series.lower_bound(saturating_add(timestamp_us, -kMergeDistanceUs));
    if (near != series.end() && near->first <= saturating_add(timestamp_us, kMergeDistanceUs)) {
        near->second.value = value;
        return;
    }
    // No key lies within the window, so timestamp_us itself is free and emplace inserts.
    series.emplace(timestamp_us, fresh);
}

void KeyframeStore::load_from_json(const vbase::Json& value) {
    // Cleared before parsing, so the early return on failure leaves no keyframes from the previous
    // project.
    keyframes.clear();
    auto parsed = parse_keyframes(value);
    if (!parsed) {
        VLOG_WARN(kLogTarget, "Keyframes not loaded: {}", parsed.error());
        return;
    }
    keyframes = std::move(parsed).value();
}

vbase::Json KeyframeStore::serialize() const {
    // Kinds and timestamps come from ordered maps, so each name is new where it is appended.
    vbase::Json out = vbase::Json::object();
    for (const auto& [kind, series] : keyframes) {
        vbase::Json target = vbase::Json::object();
        for (const auto& [timestamp, keyframe] : series) {
            // Skipping happens per keyframe, so a kind whose values are all non-finite is still
            // written, as an empty object that parse_keyframes accepts.
            if (!std::isfinite(keyframe.value)) continue;
            vbase::Json entry = vbase::Json::object();
            entry["id"] = keyframe.id;
            entry["value"] = keyframe.value;
            entry["easing"] = std::string(easing_name(keyframe.easing));
            vbase::append_member(target, std::to_string(timestamp), std::move(entry));
        }
        vbase::append_member(out, std::string(keyframe_type_name(kind)), std::move(target));
    }
    return out;
}

}  // namespace vantorix_core::keyframes
