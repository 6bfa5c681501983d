/*
 * Turns the file list of a clip into telemetry samples, gathering all it finds in one Reading that
 * lives across the files. read_samples goes through the paths in order: sidecar files only fill a
 * map, while read_segment steps through a segment's atoms and hands each known kind to a Reading
 * method. Only after the last file are the custom text, sidecar values and motion data turned into
 * tags of the summary. Those closing steps are order-bound, since each one uses what earlier ones
 * left in the Reading. The summary is then placed ahead of the frame samples.
 */
#include "motilog/red/clip.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/red/items.hpp"
#include "motilog/red/rmd.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace motilog::red {
namespace {

using tags_impl::GroupedTags;
using tags_impl::Json;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TimeVector3;

constexpr std::array<std::uint8_t, 16> kMarkerA{0x72, 0x64, 0x78, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x52, 0x45, 0x44, 0x20};
constexpr std::array<std::uint8_t, 16> kMarkerB{0x72, 0x64, 0x78, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x52, 0x45, 0x44, 0x54};
constexpr std::size_t kMinHeader = 127;
constexpr std::size_t kFrameRead = 4096;     // bytes of a frame atom that may hold its block, after its 8-byte header
constexpr std::size_t kFrameLengthAt = 94;   // atom offset of the frame's item block length; the block follows
// Offset 96: the 8-byte atom header and 88 more bytes come first, the last two of those 88 being
// the block length.
constexpr std::size_t kFrameBlockAt = kFrameLengthAt + 2;
constexpr std::size_t kMotionRecord = 20;

enum class Atom : std::uint8_t { Header, Frame, CustomText, Motion, Other };

// Compares four raw bytes, the last of which need not be printable. A type that matches none
// becomes Other, whose body is stepped over unread.
Atom atom_kind(const std::array<std::uint8_t, 4>& type) {
    if (std::memcmp(type.data(), "RED2", 4) == 0) return Atom::Header;
    if (std::memcmp(type.data(), "RDI\x01", 4) == 0) return Atom::Frame;
    if (std::memcmp(type.data(), "RDX\x01", 4) == 0) return Atom::CustomText;
    if (std::memcmp(type.data(), "RDX\x02", 4) == 0) return Atom::Motion;
    return Atom::Other;
}

// Big-endian value of n bytes, so 01 02 gives 258. Bounds are not checked here: callers make sure
// that at + n lies within b, and n must not exceed 4 for the result to fit.
std::uint32_t be(std::span<const std::uint8_t> b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// A 16-bit length at `at`, then that many bytes; none when they run past `bytes`.
std::optional<std::span<const std::uint8_t>> length_led(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (bytes.size() < at + 2) return std::nullopt;
    const std::size_t length = be(bytes, at, 2);
    // The length is compared with what is left rather than added to `at`; the check above keeps
    // that subtraction from wrapping.
    if (length > bytes.size() - at - 2) return std::nullopt;
    return bytes.subspan(at + 2, length);
}

// What the whole clip has yielded so far. `info` is a reference, so a model or frame rate found in
// any block reaches the caller and the blocks read later.
struct Reading {
    RedClipInfo& info;
    const ParseOptions& options;
    std::vector<TelemetrySample> frames;
    GroupedTags summary;
    std::string custom_text;
    std::vector<TimeVector3<double>> accel;
    std::vector<TimeVector3<double>> gyro;
    // Stamp of the first motion record of the clip. It is kept across segments, so motion time
    // runs on from one file to the next instead of restarting at 0.
    std::optional<std::uint64_t> origin;
    std::map<std::string, std::string> sidecar;

    void header(std::span<const std::uint8_t> atom) {
        if (atom.size() < kMinHeader) return;
        // The item block has no fixed place in the header atom: it follows a 16-byte marker, led
        // by its length. The second marker is looked for only when the first is nowhere in the
        // atom.
        auto at = std::search(atom.begin(), atom.end(), kMarkerA.begin(), kMarkerA.end());
        if (at == atom.end()) at = std::search(atom.begin(), atom.end(), kMarkerB.begin(), kMarkerB.end());
        if (at == atom.end()) return;
        if (const auto block = length_led(atom, static_cast<std::size_t>(at - atom.begin()) + kMarkerA.size()))
            (void)read_metadata_items(info, *block, summary, options);
    }

    // A frame's sample, with the tags of its item block when it has one.
    void frame(std::optional<std::span<const std::uint8_t>> block) {
        GroupedTags tags;
        // A block that fails to decode does not fail the clip: the result is dropped and the tags
        // stay empty. The sample is pushed all the same, so the samples stay in step with the
        // frame atoms.
        if (block) (void)read_metadata_items(info, *block, tags, options);
        TelemetrySample sample;
        sample.tag_map = std::move(tags);
        frames.push_back(std::move(sample));
    }

    // A record has an 8-byte stamp, three 16-bit acceleration values at 8, 10 and 12, and three
    // rotation values at 14, 16 and 18. Since `left` counts to the end of the payload, a last
    // record cut to between 14 and 19 bytes still gives its acceleration, but no rotation.
    void motion(std::span<const std::uint8_t> payload) {
        for (std::size_t p = 0; p + 8 <= payload.size(); p += kMotionRecord) {
            // Stamps count microseconds: one that lies 2500000 after the origin gives t = 2.5
            // seconds.
            const std::uint64_t stamp = (std::uint64_t{be(payload, p, 4)} << 32) | be(payload, p + 4, 4);
            if (!origin) origin = stamp;
            // Signed: a record stamped before the first one lies before 0, not 2^64 µs later.
            const double t = static_cast<double>(static_cast<std::int64_t>(stamp - *origin)) / 1e6;
            const std::size_t left = (payload.size() - p) & ~std::size_t{1};
            const auto raw = [&](std::size_t at) { return static_cast<std::int16_t>(be(payload, p + at, 2)); };
            // The acceleration's sign flips on the 16-bit value, so -32768 stays.
            const auto negated = [&](std::size_t at) {
                return static_cast<double>(static_cast<std::int16_t>(-static_cast<std::uint16_t>(raw(at))));
            };
            // Scaled to the units tagged in read_samples: a raw 981 is negated and becomes -9.81
            // m/s², and a raw rotation of 125 becomes 12.5 deg/s.
            if (left >= 14) accel.push_back({t, negated(8) / 100.0, negated(10) / 100.0, negated(12) / 100.0});
            if (left >= 20) gyro.push_back({t, raw(14) / 10.0, raw(16) / 10.0, raw(18) / 10.0});
        }
    }
};

// Leaves the reader just after the bytes read. read_segment counts on this: the type follows the
// size, and a frame's lead follows the type.
IoResult<void> read_exact_at(util::BufferedReader& reader, std::uint64_t at, std::span<std::uint8_t> into) {
    VTRY_VOID(reader.seek(SeekFrom::start(at)));
    return reader.read_exact(into);
}

// The item block of a frame atom whose first 8 bytes were read, when it lies within the
// `reach` bytes after them; none when it runs past. Only the bytes up to the block and the
// block itself are read, but a file that ends inside those `reach` bytes fails as their
// read would.
IoResult<std::optional<std::span<const std::uint8_t>>> read_frame_block(util::BufferedReader& reader,
                                                                         std::uint64_t start, std::uint64_t reach,
                                                                         std::uint64_t file_size,
                                                                         std::vector<std::uint8_t>& buffer) {
    // Testing `start` first keeps the subtraction from wrapping when the atom would begin past the
    // end of the file.
    if (start > file_size || 8 + reach > file_size - start) return vbase::err(unexpected_eof("failed to fill whole buffer"));
    std::array<std::uint8_t, kFrameBlockAt - 8> lead{};
    VTRY_VOID(reader.read_exact(lead));
    // `lead` begins at atom offset 8, so the length at offset 94 is at index 86 here.
    const std::size_t length = be(lead, kFrameLengthAt - 8, 2);
    // `reach` must be at least the 88 lead bytes or this would wrap; the caller's smallest is
    // 4088, from an atom of 4096. Such an atom can hold a block of up to 4000 bytes, a larger one
    // up to 4008.
    if (length > reach - lead.size()) return std::optional<std::span<const std::uint8_t>>{};
    reader.limit_next_refill(length);
    buffer.resize(length);
    VTRY_VOID(reader.read_exact(buffer));
    // The span views the caller's buffer, so it has to be used before the next atom resizes it.
    return std::optional<std::span<const std::uint8_t>>(buffer);
}

// Reads one segment; false when the reading is to stop altogether.
IoResult<bool> read_segment(Reading& r, const std::string& path, const ProgressCallback& progress,
                            const CancelFlag& cancel) {
    VTRY(filesystem::OpenedFile file, filesystem::open_file(path));
    util::BufferedReader reader(*file.stream, kSegmentBuffer);
    std::vector<std::uint8_t> buffer;
    std::uint64_t start = 0;
    while (true) {
        // Past a frame atom's end the reader stands far from what it holds: the next atom's
        // header and a frame's bytes up to its block are all it reads.
        reader.limit_next_refill(kFrameBlockAt);
        std::array<std::uint8_t, 4> size_bytes{};
        // Running out of bytes here is the ordinary end of a segment, not an error. Once a size
        // has been read, a missing type does fail the reading.
        if (!read_exact_at(reader, start, size_bytes)) return true;
        std::array<std::uint8_t, 4> type{};
        VTRY_VOID(reader.read_exact(type));
        const std::uint64_t declared = be(size_bytes, 0, 4);
        // A size of 0 would never move on: it ends the file.
        if (declared == 0) return true;
        // Rounds up to whole 4096-byte units: 1 becomes 4096 and 5000 becomes 8192. The sum is
        // done in 64 bits, so a size near the 32-bit maximum does not wrap.
        const std::uint64_t padded = (declared + kAtomAlignment - 1) / kAtomAlignment * kAtomAlignment;
        const Atom kind = atom_kind(type);

        // Atoms read whole: a size beyond the file fails as its read would, before any
        // buffer is taken for it.
        const auto read_whole = [&]() -> IoResult<std::span<const std::uint8_t>> {
            if (start > file.size || padded > file.size - start)
                return vbase::err(unexpected_eof("failed to fill whole buffer"));
            buffer.resize(static_cast<std::size_t>(padded));
            VTRY_VOID(read_exact_at(reader, start, buffer));
            return std::span<const std::uint8_t>(buffer);
        };
        switch (kind) {
            case Atom::Header: {
                VTRY(const auto atom, read_whole());
                r.header(atom);
                break;
            }
            case Atom::Frame:
                if (padded >= kAtomAlignment) {
                    // The block lies in the first 4096 bytes after the header, as far as the atom reaches.
                    VTRY(const auto block, read_frame_block(reader, start, std::min<std::uint64_t>(kFrameRead, padded - 8),
                                                            file.size, buffer));
                    r.frame(block);
                }
                break;
            case Atom::CustomText:
            case Atom::Motion: {
                VTRY(const auto atom, read_whole());
                // Text and motion payloads start one full unit into the atom. An atom of a single
                // unit has none, and leaving here keeps the subtraction below from wrapping.
                if (padded <= kAtomAlignment) break;
                // The end comes from the declared size, so padding is not taken for data: 4136
                // declared bytes occupy 8192 but give a payload of 40, two motion records.
                const auto payload = atom.subspan(kAtomAlignment, static_cast<std::size_t>(declared) - kAtomAlignment);
                if (kind == Atom::Motion) {
                    r.motion(payload);
                } else {
                    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
                    // Text that is not valid UTF-8 is left out atom by atom; the valid pieces join
                    // into one string across atoms and segments.
                    if (!util::find_invalid_utf8(text)) r.custom_text += text;
                }
                break;
            }
            case Atom::Other: break;
        }
        // Counted from the atom's start, whatever part of it was read, so the next pass must seek
        // and cannot simply read on.
        start += padded;

        // Stops after the first atom of a known kind, whichever it is. When that is the header,
        // the result holds the summary and no frame samples.
        if (r.options.first_sample_only && kind != Atom::Other) return false;
        // Cancelling ends the segment without an error and keeps what was gathered. The flag is
        // looked at after an atom is handled, so the caller, going on to the next path, may still
        // take one atom from it.
        if (cancel && cancel->load(std::memory_order_relaxed)) return true;
        // The fraction is of this segment alone and begins anew with each file.
        if (file.size != 0 && progress) progress(static_cast<double>(start) / static_cast<double>(file.size));
    }
}

void add(GroupedTags& tags, tags_impl::TagDescription tag, const ParseOptions& options) {
    tags_impl::add_tag(tags, std::move(tag), options);
}

// "Fit Width 1.3x" → ("horizontal_stretch", 1.3); none for any other form.
std::optional<std::pair<std::string, Json>> stretch(const std::string& fit) {
    const bool width = fit.starts_with("Fit Width ");
    if (!width && !fit.starts_with("Fit Height ")) return std::nullopt;
    std::string rest = fit;
    // Erases every occurrence of both prefixes and of "x", which leaves "1.3" to parse. If
    // anything but a number remains, the setting is dropped.
    for (const std::string_view cut : {"Fit Width ", "Fit Height ", "x"})
        for (std::size_t at; (at = rest.find(cut)) != std::string::npos;) rest.erase(at, cut.size());
    const auto value = util::parse_f64(rest);
    if (!value) return std::nullopt;
    // JSON has no infinity or NaN, so such a value is stored as null.
    return std::pair{std::string(width ? "horizontal_stretch" : "vertical_stretch"),
                     std::isfinite(*value) ? Json(*value) : Json(nullptr)};
}

// Points into the Metadata tag itself, so changes made through it land in `tags`. Null when the
// tag is missing, is not of the JSON kind or does not hold an object.
Json* metadata_object(GroupedTags& tags) {
    const auto group = tags.find(TagGroup::Default);
    if (group == tags.end()) return nullptr;
    const auto tag = group->second.find(TagKey::Metadata);
    if (tag == group->second.end()) return nullptr;
    auto* lazy = tag->second.value.get_if<tags_impl::TagValueKind::Json>();
    if (!lazy) return nullptr;
    Json& value = tags_impl::lazy_value_get_mut(*lazy);
    return value.is_object() ? &value : nullptr;
}

void merge_sidecar(Reading& r) {
    if (const auto lens = r.sidecar.find("lens"); lens != r.sidecar.end())
        add(r.summary, util::parsed_tag(TagGroup::Lens, TagKey::Name, "Lens name", lens->second), r.options);
    // The sidecar values need the Metadata object of the clip header to go into. Without one, only
    // the lens name above is kept.
    Json* object = metadata_object(r.summary);
    if (!object) return;
    // A sidecar value replaces a header item of the same key. Only "fittype" is not stored under
    // its own key: it becomes a stretch factor or nothing.
    for (auto& [key, value] : r.sidecar) {
        if (key == "fittype") {
            if (auto s = stretch(value)) (*object)[s->first] = std::move(s->second);
        } else {
            (*object)[key] = value;
        }
    }
}

// Without motion records, the frames' own acceleration and rotation items, a frame apart.
void motion_from_frames(Reading& r) {
    // Records of either sensor are enough to rule out the fallback, so the two sources are not
    // mixed.
    if (!r.accel.empty() || !r.gyro.empty()) return;
    const auto rate = r.info.frame_rate;
    if (!rate || !std::isfinite(*rate) || *rate <= 0.0) return;
    // A component that is not a number, such as the null stored for a non-finite float, counts as
    // 0.
    const auto element = [](const Json& a, std::size_t i) { return a[i].is_number() ? a[i].get<double>() : 0.0; };
    double t = 0.0;
    for (auto& sample : r.frames) {
        if (!sample.tag_map) continue;
        const Json* value = metadata_object(*sample.tag_map);
        const auto group = sample.tag_map->find(TagGroup::Default);
        // A frame without metadata is passed over and does not advance t. One that has metadata
        // but no motion items does, so at 25 frames per second the following frame lies 0.04 s
        // later.
        if (!value && (group == sample.tag_map->end() || !group->second.get_json(TagKey::Metadata))) continue;
        if (value) {
            // Same signs as in Reading::motion, acceleration negated and rotation unchanged, but
            // these items are used without scaling.
            if (const auto a = value->find("camera_acceleration"); a != value->end() && a->is_array() && a->size() == 3)
                r.accel.push_back({t, -element(*a, 0), -element(*a, 1), -element(*a, 2)});
            if (const auto g = value->find("camera_rotation"); g != value->end() && g->is_array() && g->size() == 3)
                r.gyro.push_back({t, element(*g, 0), element(*g, 1), element(*g, 2)});
        }
        t += 1.0 / *rate;
    }
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(RedClipInfo& info, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, const ParseOptions& options) {
    Reading r{info, options, {}, {}, {}, {}, {}, {}, {}};
    for (const std::string& path : info.files) {
        if (filesystem::get_extension(path) == "rmd") {
            // Only collected here: the sidecar may come before the segment whose header it is
            // merged into. With several sidecars, the later value of a key wins.
            for (auto& [key, value] : read_rmd_sidecar(path)) r.sidecar[key] = std::move(value);
            continue;
        }
        VTRY(const bool go_on, read_segment(r, path, progress, cancel));
        if (!go_on) break;
    }

    if (!r.custom_text.empty())
        add(r.summary, util::parsed_tag(TagGroup::Default, TagKey::custom("CSV"), "Custom CSV data", r.custom_text), options);
    // Has to follow the loop, which puts the header's Metadata tag into the summary.
    merge_sidecar(r);
    // Must run before accel and gyro are moved into their tags, and before the frames are moved
    // out below.
    motion_from_frames(r);
    add(r.summary, util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(r.accel)), options);
    add(r.summary, util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(r.gyro)), options);
    add(r.summary, util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("m/s²")), options);
    add(r.summary, util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")), options);
    // Known only after reading, since both header and frame blocks may set or clear it.
    if (info.frame_rate)
        add(r.summary, util::parsed_tag(TagGroup::Default, TagKey::FrameRate, "Frame rate", *info.frame_rate), options);
    add(r.summary, util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", std::string("zyx")), options);
    add(r.summary, util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", std::string("zyx")), options);

    std::vector<TelemetrySample> samples;
    samples.reserve(r.frames.size() + 1);
    TelemetrySample summary;
    summary.tag_map = std::move(r.summary);
    // The summary is there even when no atom was read, so a successful result is never empty.
    samples.push_back(std::move(summary));
    std::move(r.frames.begin(), r.frames.end(), std::back_inserter(samples));
    return samples;
}

}  // namespace motilog::red
