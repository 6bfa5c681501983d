#include "vantorix_plugin_base/project_lookup.hpp"

#include "vantorix_core/filesystem/url.hpp"
#include "vbase/numeric.hpp"
#include "vbase/platform/folder.hpp"

#include <cmath>

namespace vantorix_plugin_base {

namespace {

namespace fs = vantorix_core::filesystem;
constexpr std::string_view kProjectSuffix = ".vantorix";

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The position of the extension's dot in a file name; none when the name's only dot is its
// first character or it has none.
std::optional<std::size_t> extension_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return dot;
}

// Whether `name` is a project of the clip `stem`: the stem, a separator that cannot extend
// the stem into another clip's name, anything, and the suffix.
bool belongs_to_stem(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || !name.ends_with(kProjectSuffix)) return false;
    if (name.size() < stem.size() + 1 + kProjectSuffix.size()) return false;
    return !is_ascii_alnum(name[stem.size()]);
}

}  // namespace

std::optional<std::string> find_project_for_video(std::string_view media_path) {
    const auto name = fs::path_file_name(media_path, fs::kNativePathStyle);
    if (!name) return std::nullopt;
    const auto dot = extension_dot(*name);
    const std::string stem = dot ? name->substr(0, *dot) : *name;
    const auto parent = fs::path_parent(media_path, fs::kNativePathStyle);
    const std::string folder = parent ? *parent : std::string();
    const std::string candidate = fs::path_join(folder, stem + std::string(kProjectSuffix), fs::kNativePathStyle);
    if (vbase::platform::path_exists(candidate) && !vbase::platform::is_folder(candidate)) return candidate;
    if (!parent) return std::nullopt;

    std::optional<std::string> best;
    const std::string listed = folder.empty() ? std::string(".") : folder;
    for (const auto& entry : vbase::platform::list_folder(listed)) {
        if (entry.kind != vbase::platform::EntryKind::File) continue;
        if (!belongs_to_stem(entry.name, stem)) continue;
        if (!best || entry.name < *best) best = entry.name;
    }
    if (!best) return std::nullopt;
    return fs::path_join(folder, *best, fs::kNativePathStyle);
}

Rect fit_rect_to_aspect(std::uint64_t width, std::uint64_t height, double aspect) {
    const double r = static_cast<double>(width) / static_cast<double>(height);
    if (!(std::abs(r - aspect) > 0.1)) return {0, 0, width, height};
    if (r > aspect) {
        const std::uint64_t w = vbase::to_u64(vbase::round_half_away(aspect * static_cast<double>(height)));
        return {(width - w) / 2, 0, w, height};
    }
    const std::uint64_t h = vbase::to_u64(vbase::round_half_away(static_cast<double>(width) / aspect));
    return {0, (height - h) / 2, width, h};
}

}  // namespace vantorix_plugin_base
