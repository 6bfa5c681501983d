/*
 * Decides whether an input belongs to a RED clip and lists the files that make it up. detect_file
 * accepts a segment by its leading bytes, or finds the clip from a neighbouring file by name, and
 * read_clip_segments collects the segments and the sidecar. The resulting RedClipInfo goes to
 * read_for_probe, which leaves the reading to read_samples.
 */
#include "motilog/red/mod.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/format_table.hpp"
#include "motilog/red/clip.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cstring>

namespace motilog::red {
namespace {

constexpr std::string_view kLogTarget = "motilog::red";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The type stands after the atom's 4-byte size. A buffer of 8 bytes or fewer is refused before the
// comparison.
bool has_magic(std::span<const std::uint8_t> buffer) {
    return buffer.size() > 8 && std::memcmp(buffer.data() + 4, "RED2", 4) == 0;
}

}  // namespace

std::vector<std::string> read_clip_segments(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    if (name.empty()) return {};
    // The part after the last underscore tells segments apart. "A001_C002_001.R3D" gives the
    // prefix "A001_C002_" and the sidecar name "a001_c002.rmd".
    if (const std::size_t i = name.rfind('_'); i != std::string::npos) {
        const std::string_view prefix = std::string_view(name).substr(0, i + 1);
        const std::string sidecar = ascii_lower(std::string_view(name).substr(0, i)) + ".rmd";
        const auto entries = filesystem::list_folder(filesystem::get_folder(path));
        if (entries.empty()) VLOG_WARN(kLogTarget, "Failed to read directory of file {}", path);
        std::vector<std::string> taken;
        for (const auto& [entry, full] : entries) {
            const std::string lower = util::to_lower(entry);
            // The prefix must match in case, while the extension and the sidecar's name may be in
            // any case.
            const bool segment = entry.size() > i && std::string_view(entry).starts_with(prefix) && lower.ends_with(".r3d");
            if (segment || lower == sidecar) taken.push_back(full);
        }
        if (!taken.empty()) {
            // read_samples goes through the files in this order, so it sets the order of the
            // frames; natural sorting puts a segment 2 before a segment 10.
            util::natural_sort(taken);
            return taken;
        }
    }
    // Reached when the name has no underscore or the folder gave no match: the path then stands
    // alone, if its name ends in r3d.
    if (ascii_lower(name).ends_with("r3d")) return {std::string(path)};
    return {};
}

std::optional<RedClipInfo> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                       bool no_sidecar_files) {
    // Here the content decides. Below, the input is some other file of the clip, so its bytes are
    // not looked at and only names count.
    if (filesystem::get_extension(path) == "r3d" || no_sidecar_files) {
        if (!has_magic(buffer)) return std::nullopt;
        return RedClipInfo{std::nullopt, read_clip_segments(path), std::nullopt};
    }
    if (const auto sibling = filesystem::find_sibling_file(path, "R3D"))
        return RedClipInfo{std::nullopt, read_clip_segments(*sibling), std::nullopt};
    if (const auto stem = filesystem::find_sibling_file(path, "")) {
        auto files = read_clip_segments(*stem);
        // An empty list means that the file found is no RED segment, so detection goes on to
        // report none.
        if (!files.empty()) return RedClipInfo{std::nullopt, std::move(files), std::nullopt};
    }
    return std::nullopt;
}

std::optional<RedClipInfo> detect_for_probe(const DetectInput& in) {
    // A path that is not UTF-8 counts as none.
    const std::string_view path = util::find_invalid_utf8(in.path) ? std::string_view() : in.path;
    return detect_file(in.buffer, path, in.options.no_sidecar_files);
}

IoResult<std::vector<TelemetrySample>> read_for_probe(RedClipInfo& info, const ReadInput& in) {
    return read_samples(info, in.progress, in.cancel, in.options);
}

}  // namespace motilog::red
