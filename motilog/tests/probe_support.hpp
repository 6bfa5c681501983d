#pragma once
// Streams and folders for the probe's tests: a sparse stream of any claimed size that counts
// what is asked of it, temporary folders, the tags of a sample as texts, and format tables
// whose rows record their calls.
#include "motilog/format_table.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/random.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace motilog::probe_testing {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint64_t kMiB = 1ULL << 20;
inline constexpr std::uint64_t kGiB = 1ULL << 30;

inline Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Zeros of any length, except where bytes were put; counts reads, bytes and seeks. Nothing
// is held but the bytes put, so a 100 GiB stream costs no memory or disk.
class CountingStream final : public SeekableStream {
public:
    explicit CountingStream(std::uint64_t size) : size_(size) {}
    CountingStream& put(std::uint64_t offset, Bytes data) {
        longest_ = std::max<std::uint64_t>(longest_, data.size());
        pieces_[offset] = std::move(data);
        return *this;
    }

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        ++reads;
        const std::uint64_t n = position_ >= size_ ? 0 : std::min<std::uint64_t>(into.size(), size_ - position_);
        if (n == 0) return std::size_t{0};
        std::memset(into.data(), 0, static_cast<std::size_t>(n));
        // Only pieces that start within the longest piece's length before the position can
        // reach it: a read costs the pieces it meets, not every piece put.
        const auto first = pieces_.lower_bound(position_ > longest_ ? position_ - longest_ : 0);
        for (auto piece = first; piece != pieces_.end() && piece->first < position_ + n; ++piece) {
            const auto& [offset, data] = *piece;
            const std::uint64_t lo = std::max(offset, position_);
            const std::uint64_t hi = std::min<std::uint64_t>(offset + data.size(), position_ + n);
            if (lo < hi) std::memcpy(into.data() + (lo - position_), data.data() + (lo - offset), hi - lo);
        }
        position_ += n;
        bytes_read += n;
        return static_cast<std::size_t>(n);
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        ++seeks;
        const std::int64_t base = to.origin == SeekFrom::Origin::Start ? 0
                                  : to.origin == SeekFrom::Origin::End ? static_cast<std::int64_t>(size_)
                                                                       : static_cast<std::int64_t>(position_);
        if (base + to.offset < 0) return vbase::err(IoError{IoErrorKind::InvalidInput, "before the start", {}});
        position_ = static_cast<std::uint64_t>(base + to.offset);
        return position_;
    }

    std::uint64_t reads = 0;
    std::uint64_t seeks = 0;
    std::uint64_t bytes_read = 0;

private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::uint64_t longest_ = 0;
    std::map<std::uint64_t, Bytes> pieces_;
};

// A movie whose "moov" box follows its media data, with `hole` zero bytes put between the
// two (the media box grown to match): a large file that holds few bytes, as a sparse
// stream. The box sizes are big-endian, the media box's 32-bit or 64-bit.
inline CountingStream with_hole_before_moov(const Bytes& movie, std::uint64_t hole) {
    const auto be = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | movie[at + static_cast<std::size_t>(i)];
        return v;
    };
    std::size_t at = 0, before = 0;
    while (at + 8 <= movie.size() && std::memcmp(movie.data() + at + 4, "moov", 4) != 0) {
        before = at;
        const std::uint64_t size = be(at, 4) == 1 ? be(at + 8, 8) : be(at, 4);
        at += static_cast<std::size_t>(size);
    }
    Bytes head(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(at));
    const bool wide = be(before, 4) == 1;
    const std::size_t field = wide ? before + 8 : before;
    const int width = wide ? 8 : 4;
    std::uint64_t grown = be(field, width) + hole;
    for (int i = width - 1; i >= 0; --i, grown >>= 8) head[field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(grown);
    CountingStream out(movie.size() + hole);
    out.put(0, std::move(head));
    out.put(at + hole, Bytes(movie.begin() + static_cast<std::ptrdiff_t>(at), movie.end()));
    return out;
}

// Sets the size of the last sample of the first "stsz" after `marker` (a text of its
// track), in the table or, for a table of one size, that size.
inline void set_last_sample_size(Bytes& movie, std::string_view marker, std::uint32_t size) {
    const std::string_view view(reinterpret_cast<const char*>(movie.data()), movie.size());
    const std::size_t stsz = view.find("stsz", view.find(marker));
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) movie[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    };
    const auto u32 = [&](std::size_t at) {
        return (std::uint32_t{movie[at]} << 24) | (std::uint32_t{movie[at + 1]} << 16) | (std::uint32_t{movie[at + 2]} << 8) | movie[at + 3];
    };
    if (u32(stsz + 8) != 0)
        put(stsz + 8);
    else
        put(stsz + 16 + 4 * (u32(stsz + 12) - 1));
}

class TempDir {
public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() / ("motilog-probe-" + std::to_string(vbase::random_u64()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, std::string_view contents) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << contents;
        return p.string();
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every tag of a sample as group / key → displayed value.
inline std::map<std::string, std::string> texts_of(const TelemetrySample& sample) {
    std::map<std::string, std::string> out;
    if (!sample.tag_map) return out;
    for (const auto& [group, table] : *sample.tag_map)
        for (const auto& [key, tag] : table)
            out[group.debug_text() + "/" + key.debug_text()] = tags_impl::format_tag_value(tag.value);
    return out;
}

// What the recording rows saw, and how they answer.
struct RowScript {
    std::vector<CameraType::Kind> tried;  // detectors run, in order
    std::vector<CameraType::Kind> read;   // readers run
    Bytes last_buffer;                    // the buffer of the last detection
    // A row matches when the buffer starts with its text.
    std::map<CameraType::Kind, std::string> match_prefix;
    std::vector<CameraType::Kind> failing;  // matched rows whose reader fails
    std::vector<ParseOptions> options_seen;  // by every reader
};
inline RowScript g_script;

template <std::size_t I>
std::optional<CameraType> recording_detect(const DetectInput& in) {
    const auto kind = static_cast<CameraType::Kind>(I);
    g_script.tried.push_back(kind);
    g_script.last_buffer.assign(in.buffer.begin(), in.buffer.end());
    const auto prefix = g_script.match_prefix.find(kind);
    if (prefix == g_script.match_prefix.end()) return std::nullopt;
    const std::string& p = prefix->second;
    if (in.buffer.size() < p.size() || std::memcmp(in.buffer.data(), p.data(), p.size()) != 0) return std::nullopt;
    CameraType::Info info(std::in_place_index<I>);
    return CameraType(std::move(info));
}

// A matched row gives one sample that carries one tag stored through the reader's options.
template <std::size_t I>
IoResult<Samples> recording_read(CameraType& record, const ReadInput& in) {
    g_script.read.push_back(record.kind());
    g_script.options_seen.push_back(in.options);
    if (std::find(g_script.failing.begin(), g_script.failing.end(), record.kind()) != g_script.failing.end())
        return vbase::err(IoError{IoErrorKind::InvalidData, "broken", {}});
    TelemetrySample sample;
    sample.tag_map.emplace();
    tags_impl::add_tag(*sample.tag_map,
                       {tags_impl::TagGroup::Default, tags_impl::TagKey::Metadata, std::nullopt, "Row",
                        tags_impl::LazyValue<std::string>::from_parsed("row " + std::to_string(I), tags_impl::format_text_itself)},
                       in.options);
    return Samples{std::move(sample)};
}

// The default table's rows (kinds and extensions) with recording detectors and readers.
inline std::vector<FormatRow> recording_table() {
    std::vector<FormatRow> rows(default_format_table().begin(), default_format_table().end());
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((rows[I].detect = &recording_detect<I>, rows[I].read = &recording_read<I>), ...);
    }(std::make_index_sequence<20>{});
    return rows;
}

}  // namespace motilog::probe_testing
