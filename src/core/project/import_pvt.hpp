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

// The clip's rate, duration, frame count and rate scale as the import leaves them.
struct VideoFacts {
    double fps = 0.0;
    double duration_ms = 0.0;
    std::uint64_t num_frames = 0;
    std::optional<double> fps_scale;
    // Whether they are written: for a "video_info" object, or where a fact was repaired.
    bool write = false;
    // The document is a preset (no video, no motion data of its own) laid over the clip the
    // manager holds, which keeps its facts, size and rotation: a preset is settings.
    bool over_clip = false;
};

// Where "gyro_source" takes its motion data from. Worked out before the video facts are read,
// which are checked against the project's own motion data.
struct MotionPlan {
    // "filepath" as a URL before relocation, empty for none; and where that file lies now.
    std::string gyro_url;
    std::string resolved;
    // The project's axis text, when it is a valid one.
    std::optional<std::string> imu_orientation;
    // The project's own motion data (its members' samples or its embedded record), to load as
    // it is; none when the motion data is the file below, parsed again.
    std::optional<TelemetryFileMetadata> record;
    std::string file;  // empty for none
    bool file_is_main_video = false;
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
    // None without a "gyro_source" object.
    std::optional<MotionPlan> motion;
    VideoFacts facts;
};

// A location text as a URL: a text without "://" is a local path and becomes a file URL.
// A path that names no file this platform can address (a relative one) stays as written.
std::string location_as_url(const std::string& location);

// The error for a video or output width or height no video can have, if the document has one.
std::optional<CoreError> refuse_impossible_sizes(const vbase::Json& document);

// The error that refuses a document whose video facts give no clip, if they do not; else
// the facts are settled (repaired where the project's own facts agree, with one warning) for
// `import_video_info` to write.
std::optional<CoreError> settle_video_facts(ImportContext& ctx);
void import_video_info(ImportContext& ctx);
// Decides where the motion data comes from and decodes the project's own; changes nothing in
// the manager.
void plan_gyro_source(ImportContext& ctx);
// The motion data the project holds itself, and the time it spans (ms, 0 for none).
bool has_own_motion(const ImportContext& ctx);
double own_motion_duration_ms(const ImportContext& ctx);
void import_gyro_source(ImportContext& ctx);
void import_calibration(ImportContext& ctx);
void import_stabilization(ImportContext& ctx);
void import_output(ImportContext& ctx);
void import_offsets(ImportContext& ctx);
void import_keyframes(ImportContext& ctx);
void import_trim_and_background(ImportContext& ctx);
void import_input_record(ImportContext& ctx);

}  // namespace vantorix_core::project::detail
