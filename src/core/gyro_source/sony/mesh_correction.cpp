/*
 * Turns a sample's mesh and focal-plane tables into two flat number lists, one with the recorded
 * mesh and one with its inverse. read_mesh_correction first asks the caller's cache, keyed by the
 * whole input, and does the costly solving on a miss. Both lists start with the same header and
 * end with the same focal-plane block; between them lie the mesh nodes and their splines. The
 * order matters: the forward list needs its nodes and splines before the inverse is solved from
 * it, and the block index is taken just before the focal-plane block is appended.
 */
#include "vantorix_core/gyro_source/sony/mesh_correction.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/gyro_source/sony/mesh_solve.hpp"
#include "vantorix_core/gyro_source/sony/tags_pvt.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <zlib.h>

#include <cmath>
#include <limits>

namespace vantorix_core::gyro_source::sony {

using namespace detail;
using mesh_layout::Grid;
using vbase::Json;

namespace {

// Focal-plane points are stored in 1/32768.
constexpr double kFocalPlaneUnit = 32768.0;

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The bounds test has to come before the access, because indexing a constant JSON array past its
// end is undefined.
std::optional<double> number_at(const Json& array, std::size_t index) {
    if (!array.is_array() || index >= array.size() || !array[index].is_number()) return std::nullopt;
    return array[index].get<double>();
}

std::optional<std::pair<double, double>> number_pair(const Json& entry) {
    const auto x = number_at(entry, 0);
    if (!x) return std::nullopt;
    const auto y = number_at(entry, 1);
    if (!y) return std::nullopt;
    return std::pair{*x, *y};
}

std::optional<std::int64_t> signed_integer(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // An unsigned value above the signed maximum would wrap to a negative number when read as
    // int64, so it counts as malformed.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return found->get<std::int64_t>();
}

// Whether any "raw_mesh" pair differs from (0, 0); nothing when the table is malformed.
std::optional<bool> mesh_active(const Json* mesh) {
    // A missing table means no mesh, which is not an error; the sample may still have focal-plane
    // data.
    if (mesh == nullptr) return false;
    if (!mesh->is_object()) return std::nullopt;
    const auto raw = mesh->find("raw_mesh");
    if (raw == mesh->end() || !raw->is_array()) return std::nullopt;
    for (const auto& entry : *raw) {
        const auto x = number_at(entry, 0);
        if (!x) return std::nullopt;
        // The first non-zero number decides, and nothing after it is checked. [[0, 0], [0, 2]] is
        // active through its second pair, while an empty list is inactive.
        if (*x != 0.0) return true;
        const auto y = number_at(entry, 1);
        if (!y) return std::nullopt;
        if (*y != 0.0) return true;
    }
    return false;
}

// The two fields can disagree on purpose: a table with an unexpected number of entries keeps the
// default block [0] but still reports its entries, so the sample yields a result.
struct FocalPlane {
    std::vector<double> block{0.0};  // the block the lists end with
    std::size_t points = 0;          // "unk4" entries, valid or not in number
};

// Nothing when the table is malformed.
std::optional<FocalPlane> focal_plane_block(const Json* table) {
    FocalPlane out;
    if (table == nullptr) return out;
    if (!table->is_object()) return std::nullopt;
    const auto unk1 = signed_integer(*table, "unk1");
    const auto unk2 = signed_integer(*table, "unk2");
    const auto scale = table->find("scale");
    const auto points = table->find("unk4");
    if (!unk1 || !unk2 || scale == table->end() || !scale->is_number() || points == table->end() ||
        !points->is_array())
        return std::nullopt;
    // The block is the entry count, the two integers and the scale, followed by x and y of each
    // point, so n points make 4 + 2n numbers. The default block [0] is the same layout cut off
    // after a count of zero.
    std::vector<double> block = {static_cast<double>(points->size()), static_cast<double>(*unk1),
                                 static_cast<double>(*unk2), scale->get<double>()};
    for (const auto& point : *points) {
        const auto xy = number_pair(point);
        if (!xy) return std::nullopt;
        // A stored 16384 becomes 0.5.
        block.push_back(xy->first / kFocalPlaneUnit);
        block.push_back(xy->second / kFocalPlaneUnit);
    }
    if (block.size() > mesh_layout::kFocalPlaneSlopesOffset && block[0] != double(mesh_layout::kFocalPlaneBands))
        VLOG_ERROR(kLogTarget, "Invalid FocalPlaneDistortion data: {}", motilog::tags_impl::debug_text(block));
    out.points = points->size();
    // A block of another length is dropped here, whether or not it was logged above.
    if (out.points == mesh_layout::kFocalPlaneBands) out.block = std::move(block);
    return out;
}

// The grid of a mesh table when the layout can hold it: 2 to 9 nodes along each axis over a
// positive, finite extent.
std::optional<Grid> usable_grid(std::pair<std::uint64_t, std::uint64_t> divisions, std::pair<double, double> size) {
    // Limiting both counts before anything is multiplied keeps nx · ny at 81 or less, so a huge
    // count in the table cannot overflow the product or a reservation. The lower limit of 2 keeps
    // the later division by nx - 1 and ny - 1 away from zero.
    const auto [nx, ny] = divisions;
    const auto nodes_ok = [](std::uint64_t n) { return n >= mesh_layout::kMinNodes && n <= mesh_layout::kMaxNodes; };
    const auto extent_ok = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!nodes_ok(nx) || !nodes_ok(ny) || !extent_ok(size.first) || !extent_ok(size.second)) return std::nullopt;
    return Grid{static_cast<std::size_t>(nx), static_cast<std::size_t>(ny)};
}

std::vector<float> to_f32_list(const std::vector<double>& values) {
    std::vector<float> out;
    out.reserve(values.size());
    for (const double v : values) out.push_back(to_f32(v));
    return out;
}

}  // namespace

// Different inputs can share a checksum, so the full text decides. The pointer refers to an
// element of a bucket's vector, and a later insert under the same checksum can invalidate it; copy
// the result first.
const MeshCorrection* MeshCorrectionCache::find(std::uint32_t checksum, std::string_view key) const {
    const auto found = entries_.find(checksum);
    if (found == entries_.end()) return nullptr;
    for (const auto& entry : found->second) {
        if (entry.key == key) return &entry.result;
    }
    return nullptr;
}

// An equal key replaces its result, so a bucket never holds the same key twice.
void MeshCorrectionCache::insert(std::uint32_t checksum, std::string key, MeshCorrection result) {
    auto& bucket = entries_[checksum];
    for (auto& entry : bucket) {
        if (entry.key == key) {
            entry.result = std::move(result);
            return;
        }
    }
    bucket.push_back({std::move(key), std::move(result)});
}

std::size_t MeshCorrectionCache::size() const {
    std::size_t n = 0;
    // Adds up the results and not the checksums, as one checksum can hold several entries.
    for (const auto& [checksum, bucket] : entries_) n += bucket.size();
    return n;
}

// All inputs that shape the lists must be part of this key; a new input left out of it would make
// the cache return a result computed for other values.
std::string mesh_cache_key(const Json* mesh, const Json* focal_plane, std::pair<float, float> origin,
                           std::pair<float, float> size) {
    Json key = Json::array();
    key.push_back(mesh ? *mesh : Json(nullptr));
    key.push_back(focal_plane ? *focal_plane : Json(nullptr));
    key.push_back(number_or_null(origin.first));
    key.push_back(number_or_null(origin.second));
    key.push_back(number_or_null(size.first));
    key.push_back(number_or_null(size.second));
    // Texts that are not UTF-8 are replaced rather than refused: the key only has to tell
    // inputs apart.
    return key.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The caller replaces a missing size with (0, 0), which usable_grid then refuses.
std::optional<std::pair<double, double>> mesh_size(const Json* mesh) {
    if (mesh == nullptr || !mesh->is_object()) return std::nullopt;
    const auto found = mesh->find("size");
    if (found == mesh->end()) return std::nullopt;
    return number_pair(*found);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> mesh_divisions(const Json* mesh) {
    if (mesh == nullptr || !mesh->is_object()) return std::nullopt;
    const auto found = mesh->find("divisions");
    if (found == mesh->end() || !found->is_array() || found->size() < 2) return std::nullopt;
    // A JSON integer can be held as signed or unsigned depending on how it was made, so both forms
    // are accepted. Negative numbers and floating-point ones such as 9.0 are not.
    const auto count = [](const Json& v) -> std::optional<std::uint64_t> {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        return std::nullopt;
    };
    const auto nx = count((*found)[0]);
    const auto ny = count((*found)[1]);
    if (!nx || !ny) return std::nullopt;
    return std::pair{*nx, *ny};
}

// Samples that give nothing are not cached, so their tables are examined again each time. With a
// result, the cache keeps a copy of what is returned.
std::optional<MeshCorrection> read_mesh_correction(const motilog::tags_impl::GroupedTags& tags,
                                                   MeshCorrectionCache& cache) {
    const TagTable* mesh_group = find_custom_group(tags, "MeshCorrection");
    const TagTable* focal_group = find_custom_group(tags, "FocalPlaneDistortion");
    const TagTable* imager = find_group(tags, TagGroup::Imager);
    const auto origin = get_f32x2(imager, TagKey::CaptureAreaOrigin);
    const auto area = get_f32x2(imager, TagKey::CaptureAreaSize);
    if (!origin || !area) return std::nullopt;
    // A missing group and a group without data both end as null, which the readers below take as
    // no table.
    const Json* mesh = mesh_group ? mesh_group->get_json(TagKey::Data) : nullptr;
    const Json* focal_plane = focal_group ? focal_group->get_json(TagKey::Data) : nullptr;

    std::string key = mesh_cache_key(mesh, focal_plane, *origin, *area);
    const auto checksum = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size())));
    // The hit is copied out at once, before any insert could move it.
    if (const MeshCorrection* cached = cache.find(checksum, key)) return *cached;

    const auto active = mesh_active(mesh);
    // An empty optional means a malformed table, whereas a contained false means a mesh without
    // effect. The two must not be merged: the second can still lead to a result.
    if (!active) return std::nullopt;
    const auto focal = focal_plane_block(focal_plane);
    if (!focal) return std::nullopt;
    if (!*active && focal->points == 0) return std::nullopt;

    const auto [sx, sy] = mesh_size(mesh).value_or(std::pair{0.0, 0.0});
    const auto [nx, ny] = mesh_divisions(mesh).value_or(std::pair<std::uint64_t, std::uint64_t>{0, 0});
    // Nine numbers, the first being the index at which the focal-plane block begins. Without a
    // mesh the block follows the header directly, so the initial value is already correct.
    const std::vector<double> header = {double(mesh_layout::kHeaderSize), double(nx), double(ny), sx, sy,
                                        double(origin->first), double(origin->second), double(area->first),
                                        double(area->second)};
    std::vector<double> forward = header;
    std::vector<double> inverse = header;

    if (*active) {
        // `mesh` cannot be null here: mesh_active reports true only for a table that is an object.
        const auto nodes = mesh->find("mesh");
        if (nodes == mesh->end() || !nodes->is_array()) return std::nullopt;
        std::vector<std::pair<double, double>> recorded;
        recorded.reserve(nodes->size());
        for (const auto& node : *nodes) {
            const auto xy = number_pair(node);
            // One malformed node rejects the sample, even if it lies beyond the nodes the grid
            // needs.
            if (!xy) return std::nullopt;
            recorded.push_back(*xy);
        }
        const auto grid = usable_grid({nx, ny}, {sx, sy});
        // Surplus nodes are ignored: a 9 x 9 grid takes the first 81.
        if (grid && recorded.size() >= grid->nx * grid->ny) {
            for (std::size_t n = 0; n < grid->nx * grid->ny; ++n) {
                forward.push_back(recorded[n].first);
                forward.push_back(recorded[n].second);
            }
            VCHECK(splines::append_row_splines(forward, *grid, sx), "forward mesh nodes out of layout");
            // Has to follow the splines and precede the focal-plane block, because the current
            // length is the position at which that block will start.
            forward[mesh_layout::kBlockIndexEntry] = double(forward.size());

            std::vector<std::pair<double, double>> grid_nodes;
            grid_nodes.reserve(grid->nx * grid->ny);
            for (std::size_t j = 0; j < grid->ny; ++j) {
                // Nodes are numbered row by row with x running fastest; a 3 x 2 grid gives (0, 0),
                // (1, 0), (2, 0), (0, 1) and so on.
                for (std::size_t i = 0; i < grid->nx; ++i) grid_nodes.emplace_back(double(i), double(j));
            }
            // The distance between neighbouring nodes: n nodes enclose n - 1 gaps, so 9 nodes over
            // 8000 are 1000 apart.
            const std::pair scale{sx / double(grid->nx - 1), sy / double(grid->ny - 1)};
            // The solver receives the forward list with its nodes, splines and block index in
            // place. Its points go into the inverse list directly after the header, where the
            // forward list has the recorded ones.
            const std::vector<double> solved = solve_mesh_points(grid_nodes, scale, {sx, sy}, forward);
            inverse.insert(inverse.end(), solved.begin(), solved.end());
            VCHECK(splines::append_row_splines(inverse, *grid, sx), "inverse mesh nodes out of layout");
            inverse[mesh_layout::kBlockIndexEntry] = double(inverse.size());
        } else {
            // No return here: the lists go on with header and focal-plane block alone.
            VLOG_WARN(kLogTarget, "Mesh correction without its mesh: {} x {} nodes over {} x {}, {} recorded", nx, ny,
                      sx, sy, recorded.size());
        }
    }
    forward.insert(forward.end(), focal->block.begin(), focal->block.end());
    inverse.insert(inverse.end(), focal->block.begin(), focal->block.end());

    // The forward list keeps double precision and the inverse is narrowed to float after all its
    // numbers, including the block index, are in place. `forward` is moved from and must not be
    // used below.
    MeshCorrection result{std::move(forward), to_f32_list(inverse)};
    cache.insert(checksum, std::move(key), result);
    return result;
}

}  // namespace vantorix_core::gyro_source::sony
