#include "vantorix_core/video_metadata.hpp"

#include <fmt/format.h>

namespace vantorix_core {

vbase::Result<VideoMetadata, CoreError> read_video_metadata(std::string_view path) {
    return vbase::err(CoreError(motilog::IoError{
        .kind = motilog::IoErrorKind::Unsupported,
        .message = fmt::format("the metadata of {} cannot be read yet: no video file reader is installed", path),
        .os_code = std::nullopt}));
}

}  // namespace vantorix_core
