#pragma once
// Forward and inverse mesh-correction lists from the mesh and focal-plane tables that some
// Sony cameras record per frame, in the layout of mesh_layout.hpp.
#include "motilog/tags_impl/tags.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source::sony {

// The forward mesh list and the inverse one, as one frame of the file metadata keeps them.
using MeshCorrection = std::pair<std::vector<double>, std::vector<float>>;

// Results of one file's load by their input, so that frames repeating a mesh cost no new
// inversion. Entries are found by the CRC-32 of the input's key text and then by the text.
class MeshCorrectionCache {
public:
    const MeshCorrection* find(std::uint32_t checksum, std::string_view key) const;
    void insert(std::uint32_t checksum, std::string key, MeshCorrection result);
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        MeshCorrection result;
    };
    std::map<std::uint32_t, std::vector<Entry>> entries_;
};

// The compact JSON text that identifies a sample's mesh input: [mesh table or null,
// focal-plane table or null, origin x, origin y, width, height], non-finite numbers as null.
std::string mesh_cache_key(const vbase::Json* mesh, const vbase::Json* focal_plane, std::pair<float, float> origin,
                           std::pair<float, float> size);

// One sample's mesh correction. Nothing without the Imager's capture area, without an active
// mesh or a focal-plane table with entries, or when a table is malformed. A mesh whose grid
// is not 2 to 9 nodes along each axis over a positive extent, or that has fewer nodes than
// the grid, leaves both lists without a mesh (entry 0 = 9) but still gives the result, so
// the frames after it keep their places.
std::optional<MeshCorrection> read_mesh_correction(const motilog::tags_impl::GroupedTags& tags,
                                                   MeshCorrectionCache& cache);

// "size" of a mesh table: its first two elements when both are numbers.
std::optional<std::pair<double, double>> mesh_size(const vbase::Json* mesh);
// "divisions" of a mesh table: its first two elements when both are integers of at least 0.
std::optional<std::pair<std::uint64_t, std::uint64_t>> mesh_divisions(const vbase::Json* mesh);

}  // namespace vantorix_core::gyro_source::sony
