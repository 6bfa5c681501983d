#pragma once
// The sections of the project import, run in a fixed order by `import_project_file` over
// one shared set of working values.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/gyro_source/gyro_loader.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_core::project::detail {

// The size the closing recomputation asks for, once a section has set it.
struct PendingSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool set = false;
};

struct ImportContext {
    ImportContext(CoreManager& manager, vbase::Json& document, const std::optional<std::string>& project_url,
                  const gyro_source::CancelFlag& cancel)
        : manager(manager), document(document), project_url(project_url), cancel(cancel) {}

    CoreManager& manager;
    vbase::Json& document;  // an object
    std::size_t text_bytes = 0;  // of the document's text
    const std::optional<std::string>& project_url;
    const gyro_source::CancelFlag& cancel;
    // "videofile" as a URL before relocation; empty when the project names no video.
    std::string video_url;
    // Where the video lies now.
    std::string resolved_video_url;
    bool has_motion_data = false;
    std::uint32_t image_sequence_start = 0;
    bool is_preset = false;
    // "gyro_source"."file_metadata", decoded once for the probe and the motion data.
    std::optional<TelemetryFileMetadata> embedded;
    // "gyro_source"."raw_imu" in its compact form, inflated once for the same two (empty
    // when it does not decode); none when the member is no text.
    std::optional<std::vector<motilog::IMUData>> compact_samples;
    PendingSize pending_size;
};

// A location text as a URL: a text without "://" is a local path and becomes a file URL.
// A path that names no file this platform can address (a relative one) stays as written.
std::string location_as_url(const std::string& location);

// The error for a video or output width or height no video can have, if the document has one.
std::optional<CoreError> refuse_impossible_sizes(const vbase::Json& document);

void import_video_info(ImportContext& ctx);
void import_gyro_source(ImportContext& ctx);
void import_calibration(ImportContext& ctx);
void import_stabilization(ImportContext& ctx);
void import_output(ImportContext& ctx);
void import_offsets(ImportContext& ctx);
void import_keyframes(ImportContext& ctx);
void import_trim_and_background(ImportContext& ctx);
void import_input_record(ImportContext& ctx);

}  // namespace vantorix_core::project::detail
