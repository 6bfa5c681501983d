/*
 * Forwards a telemetry load from the core manager to the installed loader, or fails with an
 * Unsupported I/O error when there is none. Only the location is changed on the way; the other
 * arguments and the loader's result pass through as they are.
 */
#include "vantorix_core/gyro_source/gyro_loader.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"

#include <fmt/format.h>

namespace vantorix_core {

namespace gyro_source {

CoreError telemetry_loader_unavailable(std::string_view url) {
    return CoreError(motilog::IoError{
        .kind = motilog::IoErrorKind::Unsupported,
        .message = fmt::format("the telemetry of {} cannot be read yet: no video or log file reader is installed", url),
        .os_code = std::nullopt});
}

}  // namespace gyro_source

vbase::Result<void, CoreError> CoreManager::load_gyro_data(std::string_view url, bool is_main_video,
                                                          const gyro_source::FileLoadOptions& options,
                                                          const gyro_source::CancelFlag& cancel) {
    // Holds a share of the loader for the whole call, so it stays alive even if the member is
    // replaced during the load.
    const std::shared_ptr<gyro_source::GyroLoader> loader = gyro_loader;
    if (!loader) return vbase::err(gyro_source::telemetry_loader_unavailable(url));
    // A relative path is resolved here, once: the sibling look-ups of the readers need a folder.
    return loader->load_gyro_data(*this, filesystem::absolute_location(url), is_main_video, options, cancel);
}

}  // namespace vantorix_core
