#include "vantorix_core/core_manager.hpp"

#include <fmt/format.h>

namespace vantorix_core {

vbase::Result<VideoMetadata, CoreError> CoreManager::load_video_file(std::string_view url,
                                                                     const std::optional<VideoMetadata>& metadata) {
    (void)metadata;
    return vbase::err(CoreError(motilog::IoError{
        .kind = motilog::IoErrorKind::Unsupported,
        .message = fmt::format("the video {} cannot be read yet: no video file reader is installed", url),
        .os_code = std::nullopt}));
}

}  // namespace vantorix_core
