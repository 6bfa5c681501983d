#pragma once
// The seam through which the core loads one video or log file's telemetry into a manager's
// gyro source. The project import calls it where a project names its motion-data file but
// carries no usable motion data of its own. A loader that parses the file formats plugs in
// here; until one does, such a load fails with an error that says so.
#include "vantorix_core/core_error.hpp"
#include "vbase/result.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vantorix_core {
class CoreManager;
}  // namespace vantorix_core

namespace vantorix_core::gyro_source {

struct FileLoadOptions {
    std::optional<std::size_t> sample_index;
};

// Shared by an import and the loads it starts; set from another thread to stop a load.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

class GyroLoader {
public:
    virtual ~GyroLoader() = default;
    // Loads the telemetry of the file at `url` into `manager`'s gyro source. The caller holds
    // none of the manager's locks; the loader takes those it needs. `is_main_video`: the file
    // is the project's video, whose per-frame data and lens profile count too.
    virtual vbase::Result<void, CoreError> load_gyro_data(CoreManager& manager, std::string_view url,
                                                          bool is_main_video, const FileLoadOptions& options,
                                                          const CancelFlag& cancel) = 0;
};

// The error of a load while no loader is installed.
CoreError telemetry_loader_unavailable(std::string_view url);

}  // namespace vantorix_core::gyro_source
