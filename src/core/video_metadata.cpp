#include "vantorix_core/video_metadata.hpp"

#include "motilog/blackmagic/quicktime_meta.hpp"
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/sony.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/util/mp4_movie.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace vantorix_core {

namespace {

constexpr std::size_t kTailBytes = 16384;
constexpr double kDefaultMxfFrameRate = 25.0;
constexpr std::array<std::string_view, 6> kEndings{"mp4", "mov", "braw", "insv", "360", "mxf"};
constexpr std::string_view kBlackmagicMark = "Blackmagic Design";
constexpr std::string_view kFragmentedMovie =
    "The video is a fragmented MP4 (its samples lie in movie fragments), which is not read: remux it into an "
    "unfragmented MP4 or MOV";
// How far, relative to the count, fps × duration_s may lie from a whole number and still be
// that number: a few units in the last place of a double, with room to spare, and still a
// hundredth of a frame at the ten million frames a project may hold.
constexpr double kWholeFrameTolerance = 1e-9;

std::string float_debug(double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bool has_video_ending(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

CoreError io(motilog::IoError error) { return CoreError(std::move(error)); }

// The crop size of a Blackmagic clip, from its QuickTime meta items; any failure of that
// reading leaves the track's size, silently.
std::optional<std::pair<std::uint64_t, std::uint64_t>> blackmagic_crop_size(motilog::SeekableStream& stream,
                                                                            std::uint64_t size) {
    motilog::BlackmagicState state;
    const auto items = motilog::blackmagic::read_quicktime_meta(state, stream, size);
    if (!items) return std::nullopt;
    return crop_size_of(*items);
}

vbase::Result<VideoMetadata, CoreError> quicktime_facts(motilog::SeekableStream& stream, std::uint64_t size,
                                                        std::span<const std::uint8_t> tail) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> crop;
    const std::string_view tail_text(reinterpret_cast<const char*>(tail.data()), tail.size());
    if (tail_text.find(kBlackmagicMark) != std::string_view::npos) {
        crop = blackmagic_crop_size(stream, size);
        if (auto rewound = stream.rewind(); !rewound) return vbase::err(io(std::move(rewound).error()));
    }
    auto movie = motilog::util::read_mp4_without_mdat(stream, size);
    if (!movie) return vbase::err(io(motilog::io_error_of(movie.error())));
    // A movie extends box announces fragments after the movie box, which hold the samples
    // (all of them where the movie box has none): without reading them the frame rate, the
    // duration and the frame count would be those of nothing or of the first fragment.
    if (movie->mvex)
        return vbase::err(io(motilog::IoError{motilog::IoErrorKind::Unsupported, std::string(kFragmentedMovie), {}}));
    for (const auto& track : movie->tracks) {
        if (track.track_type != isoboxer::TrackType::Video) continue;
        auto info = motilog::video_track_info(track);
        if (!info) return vbase::err(io(std::move(info).error()));
        VideoMetadata md{.rotation = info->rotation,
                         .width = info->width,
                         .height = info->height,
                         .fps = info->frame_rate,
                         .duration_s = info->duration_s};
        if (crop) std::tie(md.width, md.height) = *crop;
        return md;
    }
    return vbase::err(io(motilog::IoError{motilog::IoErrorKind::Other, "", std::nullopt}));
}

std::optional<std::uint64_t> unsigned_item(const motilog::sony::mxf::LocalSet& set,
                                           motilog::sony::mxf::LocalSetItem item) {
    const auto found = set.find(item);
    if (found == set.end() || !found->second.is_number_unsigned()) return std::nullopt;
    return found->second.get<std::uint64_t>();
}

std::optional<std::uint64_t> frame_count_of(const motilog::sony::mxf::LocalSet& set) {
    using motilog::sony::mxf::LocalSetItem;
    // ContainerDuration when the set has it, whatever its kind; else Duration.
    if (set.contains(LocalSetItem::ContainerDuration)) return unsigned_item(set, LocalSetItem::ContainerDuration);
    return unsigned_item(set, LocalSetItem::Duration);
}

// A value of `length` bytes at the stream's position must lie in the file: it is parsed in
// place, a window at a time, so that a length that claims gigabytes (of holes, or of a
// damaged camera file) costs no more memory than a set of a few items.
motilog::IoResult<void> check_value_in_file(motilog::SeekableStream& stream, std::uint64_t length, std::uint64_t size) {
    VTRY(const std::uint64_t at, stream.position());
    if (at > size || length > size - at) return vbase::err(motilog::unexpected_eof("failed to fill whole buffer"));
    return {};
}

vbase::Result<VideoMetadata, CoreError> mxf_facts(motilog::SeekableStream& stream, std::uint64_t size) {
    namespace mxf = motilog::sony::mxf;
    double frame_rate = kDefaultMxfFrameRate;
    std::optional<std::uint64_t> longest_clip;
    std::optional<VideoMetadata> result;
    const motilog::ParseOptions options;
    motilog::sony::RtmdBudget budget;

    const auto handler = [&](const mxf::Key& key, std::uint64_t length,
                             motilog::SeekableStream& s) -> motilog::IoResult<mxf::Flow> {
        const bool clip = key == mxf::kSourceClipKey;
        const bool descriptor = mxf::is_picture_descriptor(key);
        if (clip || descriptor) {
            VTRY_VOID(check_value_in_file(s, length, size));
            // A set that claims more than any set holds is a damaged length: the walk would
            // read its gigabytes for nothing, and past it lies nothing it could trust.
            if (length > mxf::kMaxLocalSetBytes) {
                VTRY(const std::uint64_t at, s.position());
                return vbase::err(motilog::IoError{
                    motilog::IoErrorKind::InvalidData,
                    fmt::format("The {} at 0x{:08x} claims {} bytes, more than a header metadata set holds ({})",
                                clip ? "source clip set" : "picture descriptor set", at, length,
                                mxf::kMaxLocalSetBytes),
                    {}});
            }
            auto set = mxf::read_local_set(s, length);
            if (!set) {
                // A set's own fault is dropped; the stream's are the file's.
                const auto kind = set.error().kind;
                if (kind != motilog::IoErrorKind::UnexpectedEof && kind != motilog::IoErrorKind::InvalidData)
                    return vbase::err(std::move(set).error());
                return mxf::Flow::Continue;
            }
            if (clip) {
                if (const auto count = frame_count_of(*set)) longest_clip = std::max(longest_clip.value_or(0), *count);
                return mxf::Flow::Continue;
            }
            using mxf::LocalSetItem;
            VideoMetadata md;
            if (const auto rate = set->find(LocalSetItem::SampleRate); rate != set->end() && rate->second.is_number())
                md.fps = rate->second.get<double>();
            else
                md.fps = frame_rate;
            const std::uint64_t frames = frame_count_of(*set).value_or(longest_clip.value_or(0));
            md.width = unsigned_item(*set, LocalSetItem::DisplayWidth).value_or(0);
            md.height = unsigned_item(*set, LocalSetItem::DisplayHeight).value_or(0);
            md.duration_s = static_cast<double>(frames) / md.fps;
            result = md;
            return mxf::Flow::Stop;
        }
        if (key == mxf::kAncDataKey) {
            VTRY_VOID(check_value_in_file(s, length, size));
            // The packs' walk ends at their end tag: the payloads after it are not read.
            std::size_t scanned = 0;
            VTRY(const mxf::AncPayload rtmd,
                 mxf::read_index_table(s, length, [&scanned](std::span<const std::uint8_t> head) {
                     return motilog::sony::rtmd_walk_ends_in(head, scanned);
                 }));
            auto tags = motilog::sony::parse_rtmd_packs(rtmd.bytes, options, budget, rtmd.whole_bytes);
            if (!tags) return mxf::Flow::Continue;
            const auto group = tags->find(motilog::tags_impl::TagGroup::Default);
            if (group != tags->end()) {
                using motilog::tags_impl::TagKey;
                if (const auto* rate = group->second.get_f64(TagKey::FrameRate))
                    frame_rate = *rate;
                else if (const auto* rate32 = group->second.get_f32(TagKey::FrameRate))
                    frame_rate = static_cast<double>(*rate32);
            }
        }
        return mxf::Flow::Continue;
    };
    // No progress, and a cancel flag that nothing sets.
    auto walked = mxf::read_packets(stream, size, nullptr, motilog::new_cancel_flag(), handler);
    if (!walked) return vbase::err(io(std::move(walked).error()));
    return result.value_or(VideoMetadata{});
}

}  // namespace

std::string VideoMetadata::debug_text() const {
    return fmt::format("VideoMetadata {{ width: {}, height: {}, fps: {}, duration_s: {}, rotation: {} }}", width, height,
                       float_debug(fps), float_debug(duration_s), rotation);
}

std::uint64_t VideoMetadata::frame_count() const { return vantorix_core::frame_count(fps, duration_s); }

std::uint64_t frame_count(double fps, double duration_s) {
    const double frames = fps * duration_s;
    const double whole = std::round(frames);
    if (std::abs(frames - whole) <= kWholeFrameTolerance * std::max(1.0, whole)) return vbase::to_u64(whole);
    return vbase::to_u64(std::ceil(frames));
}

bool playable_rate(double fps) { return fps >= kMinFrameRate && fps <= kMaxFrameRate; }

bool playable_clip(double fps, double duration_s) {
    return playable_rate(fps) && std::isfinite(duration_s) && fps * duration_s >= kMinClipFrames &&
           frame_count(fps, duration_s) <= kMaxClipFrames;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> crop_size_of(const vbase::Json& items) {
    if (!items.is_object()) return std::nullopt;
    const auto found = items.find("crop_size");
    if (found == items.end()) return std::nullopt;
    const vbase::Json& value = *found;
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
    return std::pair{vbase::to_u64(value[0].get<double>()), vbase::to_u64(value[1].get<double>())};
}

vbase::Result<VideoMetadata, CoreError> read_video_metadata(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    if (!has_video_ending(name)) return vbase::err(CoreError(CoreError::UnsupportedFormat{name}));

    VTRY(FileWrapper file, filesystem::open_file(path, false));
    return read_video_metadata_from(file, file.size());
}

vbase::Result<VideoMetadata, CoreError> read_video_metadata_from(motilog::SeekableStream& file, std::uint64_t size) {
    std::array<std::uint8_t, 4> head{};
    if (auto read = file.read_exact(head); !read) return vbase::err(io(std::move(read).error()));
    std::vector<std::uint8_t> tail(kTailBytes, 0);
    if (size > kTailBytes) {
        if (auto sought = file.seek(motilog::SeekFrom::end(-static_cast<std::int64_t>(kTailBytes))); !sought)
            return vbase::err(io(std::move(sought).error()));
        if (auto read = file.read_exact(tail); !read) return vbase::err(io(std::move(read).error()));
    }
    if (auto rewound = file.rewind(); !rewound) return vbase::err(io(std::move(rewound).error()));

    if (std::equal(head.begin(), head.end(), std::begin(motilog::sony::mxf::kKeyPrefix))) return mxf_facts(file, size);
    return quicktime_facts(file, size, tail);
}

}  // namespace vantorix_core
